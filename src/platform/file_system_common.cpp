// The OS-neutral part of the file-system layer: FILETIME arithmetic.
#include <cstdint>

#include "platform/file_system.h"

namespace orn {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

}  // namespace

uint64_t filetime_from_unix(int64_t seconds, uint32_t nanoseconds) {
    if (seconds < -kEpochDelta) return 0;
    uint64_t since_1601 = static_cast<uint64_t>(seconds + kEpochDelta);
    // The limit is (UINT64_MAX - 10000000) / 10000000 = 1844674407369 seconds. Up to there the
    // product still leaves room for the 0 to 9999999 ticks added below, so the sum cannot wrap.
    if (since_1601 > (UINT64_MAX - kTicksPerSecond) / kTicksPerSecond) return UINT64_MAX;
    return since_1601 * kTicksPerSecond + (nanoseconds % 1000000000u) / 100;
}

// Ticks before 1970 give negative seconds with nanoseconds still counted forward: one tick before
// the epoch becomes -1 and 999999900.
void filetime_to_unix(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds) {
    if (seconds) *seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kEpochDelta;
    if (nanoseconds) *nanoseconds = static_cast<uint32_t>(filetime % kTicksPerSecond) * 100;
}

}  // namespace orn
