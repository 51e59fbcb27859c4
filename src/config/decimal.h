// Reading a decimal integer the way strtoll does with base 10, without
// locale or errno. Internal to the config layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orn::Updater {

struct DecimalPrefix {
    bool has_digits = false;  // false: nothing was read, `end` is the start
    bool overflow = false;    // out of the int64 range; `value` is clamped
    int64_t value = 0;
    size_t end = 0;  // index just past the last digit
};

// Skips leading white space (space, \t, \n, \v, \f, \r), takes one optional
// sign, then every following ASCII digit, starting at `pos`.
DecimalPrefix parse_decimal_prefix(std::string_view text, size_t pos = 0);

}  // namespace orn::Updater
