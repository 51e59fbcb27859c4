/*
 * Checks the form of names, versions, timestamps and URLs with plain character tests that do not
 * depend on the locale. The predicates return false for bad input instead of throwing, so the
 * caller words the error. The version checks share one parser, which counts the parts and leaves
 * the accepted count to each caller.
 */
#include "names.h"

#include <chrono>

namespace orn::Publish {

bool is_safe_word(std::string_view word) {
    // Refusing a leading dot also rules out "." and "..".
    if (word.empty() || word.size() > 64 || word.front() == '.') return false;
    for (char c : word) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

// How many dot-separated decimal numbers 0-65535 make up `text` (1 or more),
// or 0 when it is anything else.
int version_parts(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        unsigned long value = 0;
        // Six digits are enough to exceed 65535 and cannot overflow. A longer run leaves a digit
        // where a dot or the end must be, so "0000001" is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            ++i, ++digits;
        }
        // No digits means an empty part, as in "1..2" or "1.2.".
        if (digits == 0 || value > 65535) return 0;
        ++parts;
        if (i == text.size()) return parts;
        if (text[i] != '.') return 0;
        ++i;
    }
}

// The number in text[at, at + n), or -1 unless it is n decimal digits.
int digits_at(std::string_view text, size_t at, size_t n) {
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool is_four_part_version(std::string_view text) {
    return version_parts(text) == 4;
}

bool is_release_version(std::string_view text) {
    const int parts = version_parts(text);
    return parts >= 1 && parts <= 4;
}

bool is_utc_timestamp(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] != 'd' && text[i] != kShape[i]) return false;
    }
    const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
              day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2),
              minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    // The calendar check refuses dates such as 2023-02-29; a leap second, :60, is refused too.
    return date.ok() && hour <= 23 && minute <= 59 && second <= 59;
}

bool is_web_url(std::string_view text) {
    size_t host = 0;
    for (std::string_view scheme : {"http://", "https://"}) {
        // At most one scheme can match, so host becomes 7 or 8, the offset just after it.
        if (text.substr(0, scheme.size()) == scheme) host = scheme.size();
    }
    if (host == 0 || host == text.size() || text[host] == '/') return false;
    // The unsigned type keeps bytes from 0x80 up from comparing as negative, so non-ASCII text
    // passes.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace orn::Publish
