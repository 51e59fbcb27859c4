// Helpers shared by the tests of the net layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orn::Updater::test {

// Bytes that gzip cannot shrink much; each seed gives other content.
inline std::string pattern(size_t n, uint32_t seed = 0) {
    std::string s(n, '\0');
    uint32_t x = 12345 + seed * 2654435761u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace orn::Updater::test
