// Facts about the machine and the clock: architecture, locale, OS
// description, timers and the UTC calendar time. Never throw; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orn {

std::string architecture_name();  // "linux_x86_64" on Linux, "x86_64" on Windows
std::string user_locale_tag();    // e.g. "en-US"; "?" when unknown
std::string os_description();     // e.g. "Linux 6.1.0; x86_64; en-US"; at most 127 bytes
uint64_t os_version();            // packed version; 0 on POSIX
uint64_t performance_counter();   // raw monotonic counter
double elapsed_seconds();         // seconds since the first call in the process

// The current UTC calendar time.
struct UtcTime {
    int year, month, day, hour, minute, second;  // month 1-12, day 1-31
};
UtcTime utc_now();

}  // namespace orn
