// Windows system facts: architecture, locale, OS description and timers.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform_setup.h"
#include "platform/system_info.h"

namespace orn {

namespace {

// GetVersionExA reports what the program's manifest lets it see; that is the
// version the catalogue's requirements are written against.
bool windows_version(OSVERSIONINFOA* info) {
    *info = {};
    // GetVersionExA fails unless the size is filled in first, so this must follow the clearing
    // above.
    info->dwOSVersionInfoSize = sizeof *info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return GetVersionExA(info) != 0;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace

std::string architecture_name() {
    return "x86_64";
}

std::string user_locale_tag() {
    char buffer[100];
    // The result counts the terminator and is 0 on failure, so a positive value means buffer holds
    // a complete string.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SNAME, buffer, sizeof buffer) > 0) return buffer;
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, buffer, sizeof buffer) > 0)
        return buffer;
    return "?";
}

std::string os_description() {
    OSVERSIONINFOA v;
    // A failed query still gives a description, with the version shown as 0.0.0.
    if (!windows_version(&v)) v = {};
    char text[128];
    std::snprintf(text, sizeof text, "Windows NT %lu.%lu.%lu; %s; %s", v.dwMajorVersion,
                  v.dwMinorVersion, v.dwBuildNumber, "Win64", user_locale_tag().c_str());
    return text;
}

uint64_t os_version() {
    OSVERSIONINFOA v;
    if (!windows_version(&v)) return 0;
    // Major goes to bits 48-63, minor to 32-47 and build to 0-15, so plain integer comparison
    // orders versions. For example, 10.0.19045 becomes 0x000A000000004A65.
    return static_cast<uint64_t>(v.dwMajorVersion & 0xFFFF) << 48 |
           static_cast<uint64_t>(v.dwMinorVersion & 0xFFFF) << 32 | (v.dwBuildNumber & 0xFFFF);
}

uint64_t performance_counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

// Counts from the first call, which fixes the start and so returns nearly zero.
double elapsed_seconds() {
    // Thread-safe first use through the statics' guarded initialisation.
    static const double factor = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    static const uint64_t start = performance_counter();
    // Subtracting as integers before converting keeps small differences exact even when the
    // counter itself is large.
    return static_cast<double>(performance_counter() - start) * factor;
}

UtcTime utc_now() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace orn
