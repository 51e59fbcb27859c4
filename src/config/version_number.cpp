/*
 * Packs dotted version texts into 16-bit slots from the highest down, so that plain integer
 * comparison orders versions, and prints such a number back in the same order.
 */
#include "config/version_number.h"

#include <stdexcept>

#include "config/decimal.h"

namespace orn::Updater {

uint64_t parse_version(const std::string& text) {
    uint64_t result = 0;
    int shift = 48;
    size_t pos = 0;
    for (;;) {
        DecimalPrefix component = parse_decimal_prefix(text, pos);
        if (!component.has_digits)
            throw std::invalid_argument(text + " is not a valid version number");
        if (component.value < 0 || component.value > 0xFFFF) return result;
        result |= static_cast<uint64_t>(component.value) << shift;
        pos = component.end;
        // The end is tested only after a component, so "1." goes round again and throws for want
        // of digits, while "1.2.3.4." returns once shift drops below 0.
        if (pos == text.size()) return result;
        if (text[pos] != '.') throw std::invalid_argument(text + " is not a valid version number");
        ++pos;
        shift -= 16;
        if (shift < 0) return result;
    }
}

std::string format_version(uint64_t version) {
    std::string text;
    for (int shift = 48; shift >= 0; shift -= 16) {
        if (shift != 48) text += '.';
        text += std::to_string((version >> shift) & 0xFFFF);
    }
    return text;
}

}  // namespace orn::Updater
