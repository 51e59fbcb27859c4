// Chooses the run's Controller: the window when a display is available and
// the toolkit starts, the console otherwise or when "--console" is given.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "controller/controller.h"
#include "platform/path.h"

namespace orn::Updater {

// Set (to "1") once "--console" was given, so that copies of the updater
// this run starts keep to the console as well.
inline constexpr const char* kConsoleEnv = "ZYT_UPDATER_CONSOLE";

// Removes every "--console" from argv (argv[0] is never examined) and
// returns whether there was one.
bool take_console_option(std::vector<PathString>& argv);

// Whether a window may be tried: not forced to the console (by the option or
// kConsoleEnv), a window front-end built in, and on X11 or Wayland a display
// named in the environment.
bool window_wanted(bool console_option);

// Takes "--console" out of argv and creates the controller. A window that
// fails to start falls back to the console on `in` and `out`, which must
// outlive the controller.
std::unique_ptr<Controller> make_front_end(std::vector<PathString>& argv, std::istream& in,
                                           std::ostream& out);

}  // namespace orn::Updater
