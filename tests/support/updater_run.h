// Running the real ZYT_updater in a test folder: no display (console
// controller), the folder as current directory and as TMPDIR, no stdin.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orn::test {

inline ProgramOptions updater_options(const TempDir& dir, const std::string& cwd = "") {
    ProgramOptions options;
    options.cwd = cwd.empty() ? dir.path() : cwd;
    options.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "TMPDIR=" + dir.path()};
    return options;
}

inline std::vector<std::string> updater_argv(std::vector<std::string> args) {
    args.insert(args.begin(), ZYT_UPDATER_EXE);
    return args;
}

inline ProgramResult run_updater(const TempDir& dir, const std::vector<std::string>& args,
                                 const std::string& cwd = "") {
    return run_program(updater_argv(args), updater_options(dir, cwd));
}

}  // namespace orn::test
