// The gunzip writer on both of its decoders, ISA-L and zlib (ZYT_GUNZIP=zlib),
// fed in pieces. Both must deliver the same bytes, or both fail with the same
// code. The texts may differ (ISA-L reports a stored block whose length check
// fails as an invalid block type), and so may the moment a bad stream is
// noticed: ISA-L refuses a broken block header that zlib, short of input, is
// still waiting to read. Then what the failing one delivered must be a prefix
// of the other's output.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "fuzz_target.h"
#include "platform/streams.h"

using namespace orn;

namespace {

constexpr uint64_t kMaxOutput = 4 << 20;

struct TooMuch {};

// Keeps the output, up to a bound (past it the input is a bomb: stop).
class Collect : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        if (bytes.size() + n > kMaxOutput) throw TooMuch{};
        bytes.append(static_cast<const char*>(data), n);
    }
    std::string bytes;
};

struct Outcome {
    std::string output;
    std::optional<int> error;  // GzipError's code
    bool bomb = false;
};

Outcome run(const uint8_t* data, size_t size, size_t step, bool zlib) {
    if (zlib) {
        setenv("ZYT_GUNZIP", "zlib", 1);
    } else {
        unsetenv("ZYT_GUNZIP");
    }
    Outcome outcome;
    Collect out;
    try {
        GunzipWriter gunzip(out);
        for (size_t at = 0; at < size; at += step)
            gunzip.write(data + at, std::min(step, size - at));
        gunzip.finish();
    } catch (const GzipError& e) {
        outcome.error = e.code();
    } catch (const TooMuch&) {
        outcome.bomb = true;
    }
    outcome.output = std::move(out.bytes);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] == 0 ? size : data[0];
    const Outcome isal = run(data + 1, size - 1, step, false);
    const Outcome zlib = run(data + 1, size - 1, step, true);
    if (isal.bomb || zlib.bomb) return 0;
    if (isal.error.has_value() == zlib.error.has_value()) {
        ZYT_FUZZ_CHECK(isal.error == zlib.error);
        if (!isal.error) ZYT_FUZZ_CHECK(isal.output == zlib.output);
        return 0;
    }
    const Outcome& failed = isal.error ? isal : zlib;
    const Outcome& other = isal.error ? zlib : isal;
    ZYT_FUZZ_CHECK(other.output.compare(0, failed.output.size(), failed.output) == 0);
    return 0;
}
