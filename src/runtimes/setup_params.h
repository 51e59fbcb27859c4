// The parameter text of one runtime installer, parsed: the command line it
// is started with and the exit codes that count as success, as success with
// an OS restart, or as ignorable. Plain value; any thread.
//
// The text is split at spaces (empty pieces skipped). "?key=value" pieces are
// directives with a number in automatic base ("0x" hexadecimal, a leading
// "0" octal, a sign allowed): "?restart=" and "?ignore="; other keys and
// directives without '=' are ignored. Every other piece is one argument.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"
#include "platform/process.h"

namespace orn::Updater {

struct SetupParams {
    enum class Outcome { success, restart, failure };

    // Element 0 is the installer itself; parse appends the arguments.
    ArgumentList arguments;
    int32_t success_code = 0;
    bool has_restart_code = false;
    int32_t restart_code = 0;
    bool has_ignore_code = false;
    int32_t ignore_code = 0;

    // Appends the arguments and takes the codes of `text`. A directive value
    // without digits is logged ("failed to parse param <piece>") and the
    // directive ignored; a value outside 32 bits throws std::out_of_range.
    void parse(const std::string& text, Controller& controller);

    // How an exit code is judged, compared as signed 32 bits (0xFFFFFFF2 is
    // -14): the ignore code, then the restart code, then the success code.
    Outcome classify(uint32_t exit_code) const;
};

}  // namespace orn::Updater
