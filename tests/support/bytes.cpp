/*
 * Hashes, generates and compresses byte strings wholly in memory, with no state kept between
 * calls.
 */
#include "support/bytes.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace orn::test {

std::string sha256_hex(const std::string& data) {
    Sha256 hash;
    hash.update(data.data(), data.size());
    return Sha256::to_hex(hash.finish());
}

std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        // The multiplications wrap modulo 2^32, so a seed always gives the same bytes. The top
        // byte is used because the low bits of such a generator repeat quickly.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Window bits 31 mean 15, the largest window, plus 16 for a gzip wrapper instead of a zlib
    // one.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed for the test's gzip member");
    }
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) {
        throw std::runtime_error("deflate failed for the test's gzip member");
    }
    return out;
}

}  // namespace orn::test
