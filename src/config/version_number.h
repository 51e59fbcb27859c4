// Dotted version texts packed into one comparable 64-bit number: four 16-bit
// components, the first in the highest bits; missing trailing components
// are 0. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orn::Updater {

// Reads up to four dot-separated decimal components. A component that is
// negative or above 65535 ends the reading without an error (it and the
// later ones stay 0); anything after a fourth component's dot is ignored.
// std::invalid_argument "<text> is not a valid version number" when a
// component has no digits or is followed by anything but '.' or the end.
uint64_t parse_version(const std::string& text);

// "a.b.c.d", always four components.
std::string format_version(uint64_t version);

}  // namespace orn::Updater
