/*
 * Splits an installer's parameter text into start arguments and exit-code rules, then judges the
 * finished process by those rules. parse only adds to the object and must run before classify,
 * which just reads what was stored.
 */
#include "runtimes/setup_params.h"

#include <stdexcept>

namespace orn::Updater {

namespace {

// The value of one directive; false when it has no digits to convert. A
// value outside 32 bits throws std::out_of_range from the conversion.
bool directive_value(const std::string& text, int32_t& value) {
    try {
        // Base 0 lets the prefix choose, so 0x10 gives 16 and 010 gives 8. Conversion stops at the
        // first unusable character, so 12abc gives 12.
        value = static_cast<int32_t>(std::stoi(text, nullptr, 0));
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

void SetupParams::parse(const std::string& text, Controller& controller) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t space = text.find(' ', i);
        if (space == i) {
            i = text.find_first_not_of(' ', i);
            if (i == std::string::npos) break;
            continue;
        }
        const std::string piece =
            text.substr(i, space == std::string::npos ? std::string::npos : space - i);
        // Left on the space itself; the next pass skips the whole gap.
        i = space == std::string::npos ? text.size() : space;
        if (piece.size() < 2 || piece[0] != '?') {
            arguments.push_back(to_native(piece));
            continue;
        }
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = piece.substr(1, eq - 1);
        int32_t value = 0;
        // Converted before the key is looked at, so even an unknown key can log or throw.
        if (!directive_value(piece.substr(eq + 1), value)) {
            controller.log_error("failed to parse param %s", piece.c_str());
            continue;
        }
        if (key == "restart") {
            has_restart_code = true;
            restart_code = value;
        } else if (key == "ignore") {
            has_ignore_code = true;
            ignore_code = value;
        }
    }
}

SetupParams::Outcome SetupParams::classify(uint32_t exit_code) const {
    const auto code = static_cast<int32_t>(exit_code);
    // The order matters when codes coincide: with ?restart=7 ?ignore=7, code 7 is a success
    // without a restart.
    if (has_ignore_code && code == ignore_code) return Outcome::success;
    if (has_restart_code && code == restart_code) return Outcome::restart;
    if (code == success_code) return Outcome::success;
    return Outcome::failure;
}

}  // namespace orn::Updater
