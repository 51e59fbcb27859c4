/*
 * Works out how much room a run must find for the bytes it stages and stops the run with a
 * readable error when the probe reports less. The margin is added first, the probe is asked once,
 * and sizes become text only for the message.
 */
#include "download/space_check.h"

#include <cstdio>
#include <stdexcept>

namespace orn::Updater {

uint64_t SpaceCheck::needed(uint64_t bytes_to_stage) {
    // Integer division drops the remainder: 39 bytes to stage add 1 byte to the fixed margin.
    return bytes_to_stage + bytes_to_stage / kMarginDivisor + kFixedMargin;
}

void SpaceCheck::require(const PathString& dir, uint64_t bytes_to_stage) {
    const uint64_t need = needed(bytes_to_stage);
    const uint64_t free = probe_->available(dir);
    if (free >= need) return;
    throw std::runtime_error("Not enough free space in " + path_utf8(dir) + ": " + size_text(need) +
                             " needed, " + size_text(free) + " free");
}

std::string SpaceCheck::size_text(uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    // The unit is chosen before rounding, so 999600 bytes print as "1000 KB".
    if (bytes >= 1000000000ull)
        std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
    else if (bytes >= 1000000ull)
        std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
    else if (bytes >= 1000ull)
        std::snprintf(text, sizeof text, "%.0f KB", b / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

}  // namespace orn::Updater
