// Command-line text shared by every backend: the Windows backend passes it to
// the OS, the others only log it.
#include "platform/process.h"

namespace orn {

namespace {

constexpr PathChar kBackslash = static_cast<PathChar>('\\');
constexpr PathChar kSpace = static_cast<PathChar>(' ');
constexpr PathChar kQuote = static_cast<PathChar>('"');

}  // namespace

PathString decimal_text(uint32_t value) {
    PathString digits;
    do {
        digits.insert(digits.begin(), static_cast<PathChar>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

PathString quote_argument(const PathString& a) {
    PathString r = a;
    // A trailing backslash would escape the closing quote.
    if (!r.empty() && r.back() == kBackslash) r.pop_back();
    // Only spaces force quotes; embedded quotes are passed on as they are.
    if (r.find(kSpace) != PathString::npos) r = kQuote + r + kQuote;
    return r;
}

PathString build_command_line(const ArgumentList& list, size_t first) {
    PathString line;
    for (size_t i = first; i < list.size(); ++i) {
        PathString quoted = quote_argument(list[i]);
        if (quoted.empty()) continue;
        if (!line.empty()) line += kSpace;
        line += quoted;
    }
    return line;
}

}  // namespace orn
