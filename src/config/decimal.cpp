/*
 * Reads a signed decimal number from the front of a text in one pass: white space, sign, digits.
 * Out-of-range values are clamped and flagged.
 */
#include "config/decimal.h"

#include <limits>

namespace orn::Updater {

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

DecimalPrefix parse_decimal_prefix(std::string_view text, size_t pos) {
    DecimalPrefix result;
    result.end = pos;
    size_t i = pos;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude unsigned so that INT64_MIN is reachable.
    const uint64_t limit =
        negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
    uint64_t magnitude = 0;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so the sum cannot wrap. For a positive number,
        // 922337203685477580 followed by 7 just fits; followed by 8 it overflows. Later digits are
        // still consumed, so `end` passes the whole number.
        if (!result.overflow && (magnitude > (limit - digit) / 10)) result.overflow = true;
        if (!result.overflow) magnitude = magnitude * 10 + digit;
        ++i;
    }
    // Without digits `end` stays at `pos`, even if blanks or a sign were skipped.
    if (i == start) return result;
    result.has_digits = true;
    result.end = i;
    if (result.overflow) {
        result.value =
            negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    } else if (negative) {
        // Unsigned subtraction wraps, so a magnitude of 2^63 becomes INT64_MIN without signed
        // overflow.
        result.value = static_cast<int64_t>(0 - magnitude);
    } else {
        result.value = static_cast<int64_t>(magnitude);
    }
    return result;
}

}  // namespace orn::Updater
