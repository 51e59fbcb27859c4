// Byte helpers the tests share: the hex SHA-256 of a string, content that
// gzip cannot shrink much, and one gzip member of a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orn::test {

// Lower-case hex SHA-256 of `data`, as the database and the catalogue keep it.
std::string sha256_hex(const std::string& data);

// `size` pseudo-random bytes, the same for the same seed and other for
// another; incompressible enough that sizes on the wire stay predictable.
std::string noise(size_t size, uint32_t seed = 0);

// `data` as one gzip member (best compression); runtime_error when zlib fails.
std::string gzip(const std::string& data);

}  // namespace orn::test
