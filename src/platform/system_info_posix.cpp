// POSIX system facts: architecture, locale, OS description and timers.
#include <sys/utsname.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/system_info.h"

namespace orn {

namespace {

bool all_of(const std::string& s, int (*pred)(int)) {
    for (unsigned char c : s)
        if (!pred(c)) return false;
    return !s.empty();
}

// "de_DE.UTF-8@euro" -> "de-DE"; "" when the name is not a language tag.
std::string tag_from_locale_name(std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return "en-US";
    std::string language = name.substr(0, name.find('_'));
    if (language.size() < 2 || language.size() > 3 || !all_of(language, std::islower))
        return std::string();
    if (language.size() == name.size()) return language;
    std::string region = name.substr(language.size() + 1);
    if (region.size() < 2 || region.size() > 3 || !all_of(region, std::isalnum))
        return std::string();
    return language + "-" + region;
}

}  // namespace

std::string architecture_name() {
#if defined(__x86_64__)
    return "linux_x86_64";
#elif defined(__aarch64__)
    return "linux_aarch64";
#else
    struct utsname u;
    return uname(&u) == 0 ? std::string("linux_") + u.machine : std::string("linux_unknown");
#endif
}

std::string user_locale_tag() {
    // The same order the C library uses to pick the message language.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            std::string tag = tag_from_locale_name(value);
            return tag.empty() ? "?" : tag;
        }
    }
    return "?";
}

std::string os_description() {
    struct utsname u;
    if (uname(&u) != 0) return "Linux; ?; " + user_locale_tag();
    std::string text =
        std::string(u.sysname) + " " + u.release + "; " + u.machine + "; " + user_locale_tag();
    // Same bound as the Windows form; the text goes into the user agent.
    if (text.size() > 127) text.resize(127);
    return text;
}

uint64_t os_version() {
    return 0;
}

uint64_t performance_counter() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double elapsed_seconds() {
    // Thread-safe first use through the static's guarded initialisation.
    static const uint64_t start = performance_counter();
    return static_cast<double>(performance_counter() - start) * 1e-9;
}

UtcTime utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

}  // namespace orn
