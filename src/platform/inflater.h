// The decoder behind GunzipWriter: one gzip member, fed in pieces, its output
// handed to a Writer in pieces of at most 64 KiB. Two implementations share
// this contract: ISA-L's inflate where the build has it, zlib everywhere.
// They agree on what decodes and on every good stream's output; on a bad
// stream they may differ in the error text (ISA-L reports several faults with
// one code) and in how early a cut-off stream is refused (ISA-L may throw
// where zlib still waits for bytes). Callers check size and hash anyway.
// One thread at a time, like the writer that owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/streams.h"

namespace orn {

class Inflater {
  public:
    virtual ~Inflater() = default;
    // Decodes `n` bytes of the member into `out`. Returns true once the
    // member has ended (its trailer checked); bytes after it are not used
    // and later calls are not made. A bad stream throws GzipError "inflate"
    // with Z_DATA_ERROR and zlib's text for the fault. Throws what `out`
    // throws.
    virtual bool feed(const uint8_t* data, uint64_t n, Writer& out) = 0;
};

// zlib (windowBits 31: gzip wrapper only). Throws GzipError "inflateInit2".
std::unique_ptr<Inflater> make_zlib_inflater();
// ISA-L, or nullptr when the build has no ISA-L or the environment variable
// ZYT_GUNZIP is "zlib" (so both paths can be exercised on one machine).
std::unique_ptr<Inflater> make_isal_inflater();

}  // namespace orn
