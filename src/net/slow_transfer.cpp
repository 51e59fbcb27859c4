/*
 * Parses the environment variable's text into an optional cap and applies it to the window a
 * caller asks for.
 */
#include "net/slow_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace orn::Updater::slow_transfer {

std::optional<long> parse_window(const char* text) {
    if (!text || !*text) return std::nullopt;
    const char* end = text + std::strlen(text);
    long seconds = 0;
    const auto [stop, ec] = std::from_chars(text, end, seconds);
    // `2s` stops short of the end, and 99999999999999999999 sets ec.
    if (ec != std::errc() || stop != end || seconds < 1 || seconds > kDefaultWindowSeconds) {
        return std::nullopt;
    }
    return seconds;
}

long effective_window(long requested) {
    // Static: later changes of the environment have no effect.
    static const std::optional<long> cap = parse_window(std::getenv(kWindowVariable));
    const long window = requested < 1 ? kDefaultWindowSeconds : requested;
    return cap ? std::min(window, *cap) : window;
}

}  // namespace orn::Updater::slow_transfer
