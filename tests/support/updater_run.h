// Running the real ZYT_updater in a test folder: no display (console
// controller), the folder as current directory and as TMPDIR, no stdin.
//
// With ZYT_TEST_WINDOWS_UPDATER naming a ZYT_updater.exe, the tests run that
// Windows build under Wine instead (WINEPREFIX and WINEDEBUG come from the
// caller's environment); paths reach it as Wine's Z: drive sees them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orn::test {

// The Windows build under test, or nullptr for the native one.
inline const char* windows_updater() {
    const char* exe = std::getenv("ZYT_TEST_WINDOWS_UPDATER");
    return exe && *exe ? exe : nullptr;
}

// A path as the updater under test writes it: under Wine, Linux paths are on
// drive Z: with backslashes.
inline std::string updater_path(std::string path) {
    if (!windows_updater()) return path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

inline ProgramOptions updater_options(const TempDir& dir, const std::string& cwd = "") {
    ProgramOptions options;
    options.cwd = cwd.empty() ? dir.path() : cwd;
    options.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "TMPDIR=" + dir.path()};
    if (windows_updater()) {
        // No window on Windows either, and its temporary folder in the test's.
        options.env.push_back("ZYT_UPDATER_CONSOLE=1");
        options.env.push_back("TEMP=" + dir.path());
        options.env.push_back("TMP=" + dir.path());
    }
    return options;
}

inline std::vector<std::string> updater_argv(std::vector<std::string> args) {
    if (const char* exe = windows_updater()) {
        args.insert(args.begin(), {"/usr/bin/wine", exe});
        return args;
    }
    args.insert(args.begin(), ZYT_UPDATER_EXE);
    return args;
}

inline ProgramResult run_updater(const TempDir& dir, const std::vector<std::string>& args,
                                 const std::string& cwd = "") {
    return run_program(updater_argv(args), updater_options(dir, cwd));
}

}  // namespace orn::test
