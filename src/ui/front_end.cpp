/*
 * Picks the front-end from the option, the environment and what was built in. make_front_end
 * strips the option first, records it in the environment and only then asks window_wanted, so the
 * arguments left in argv no longer contain it.
 */
#include "ui/front_end.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "ui/console_controller.h"
#if ZYT_HAVE_GTK || defined(_WIN32)
#include "ui/gui_controller.h"
#define ZYT_HAVE_WINDOW 1
#endif

namespace orn::Updater {

namespace {

bool env_set(const char* name) {
    // An empty variable counts as unset.
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool take_console_option(std::vector<PathString>& argv) {
    // The begin() + 1 below needs at least one element.
    if (argv.empty()) return false;
    const PathString option = to_native("--console");
    // Keeps the other arguments in order; a returned iterator short of the end means something
    // matched.
    const auto end = std::remove(argv.begin() + 1, argv.end(), option);
    const bool found = end != argv.end();
    argv.erase(end, argv.end());
    return found;
}

bool window_wanted(bool console_option) {
#if ZYT_HAVE_WINDOW
    if (console_option || env_set(kConsoleEnv)) return false;
#ifdef _WIN32
    return true;
#else
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
#endif
#else
    return false;
#endif
}

std::unique_ptr<Controller> make_front_end(std::vector<PathString>& argv, std::istream& in,
                                           std::ostream& out) {
    const bool console = take_console_option(argv);
    if (console) {
#ifdef _WIN32
        _putenv_s(kConsoleEnv, "1");
#else
        setenv(kConsoleEnv, "1", 1);
#endif
    }
#if ZYT_HAVE_WINDOW
    if (window_wanted(console)) {
        try {
            // A constructor that throws a std::exception leads to the console below.
            return std::make_unique<GuiController>();
        } catch (const std::exception&) {
            // No usable display after all: the console still works.
        }
    }
#endif
    return std::make_unique<ConsoleController>(in, out);
}

}  // namespace orn::Updater
