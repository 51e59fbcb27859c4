/*
 * Checks how "--console" is taken out of the arguments and which controller results from the
 * option and the environment. The tests set the display and console variables themselves, so the
 * outcome does not depend on the desktop they run on, and they recognise the console by a
 * dynamic_cast on the controller that make_front_end returns.
 */
#include "ui/front_end.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "ui/console_controller.h"

namespace orn::Updater {
namespace {

std::vector<PathString> native(const std::vector<std::string>& args) {
    std::vector<PathString> out;
    for (const auto& a : args) out.push_back(to_native(a));
    return out;
}

// Only an exact match is removed, so "--consoles" and "-console" stay, and every occurrence goes,
// not just the first. In the fourth case the option stands in argv[0] and is neither removed nor
// reported.
TEST(FrontEnd, ConsoleOptionIsTakenOutAnywhereButNeverFromTheProgramName) {
    const struct {
        std::vector<std::string> in, out;
        bool found;
    } cases[] = {
        {{"zyt", "--console", "update"}, {"zyt", "update"}, true},
        {{"zyt", "install", "hd", "--console"}, {"zyt", "install", "hd"}, true},
        {{"zyt", "--console", "repair", "--console"}, {"zyt", "repair"}, true},
        {{"zyt", "update", "--consoles", "-console"},
         {"zyt", "update", "--consoles", "-console"},
         false},
        {{"--console", "update"}, {"--console", "update"}, false},
        {{}, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<PathString> argv = native(c.in);
        EXPECT_EQ(take_console_option(argv), c.found) << testing::PrintToString(c.in);
        EXPECT_EQ(argv, native(c.out)) << testing::PrintToString(c.in);
    }
}

TEST(FrontEnd, WithoutADisplayOrWhenForcedTheConsoleIsUsed) {
    orn::test::ScopedEnv display("DISPLAY", "");
    orn::test::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    // env_set treats an empty value like a missing one, so this clears any forcing from the
    // caller's environment.
    orn::test::ScopedEnv console("ZYT_UPDATER_CONSOLE", "");
#ifdef _WIN32
    // Windows always has a desktop: only the option or the variable ask for
    // the console there.
    EXPECT_TRUE(window_wanted(false));
    EXPECT_FALSE(window_wanted(true));
    std::vector<PathString> argv = native({"zyt", "--console", "update"});
#else
    EXPECT_FALSE(window_wanted(false));
    std::vector<PathString> argv = native({"zyt", "update"});
#endif
    std::istringstream in;
    std::ostringstream out;
    auto controller = make_front_end(argv, in, out);
    EXPECT_NE(dynamic_cast<ConsoleController*>(controller.get()), nullptr);
}

TEST(FrontEnd, TheConsoleOptionIsPassedOnToCopiesThroughTheEnvironment) {
    // The display need not exist: window_wanted looks only at whether the variable has a value.
    orn::test::ScopedEnv display("DISPLAY", ":12345");
    orn::test::ScopedEnv console("ZYT_UPDATER_CONSOLE", "");
#if ZYT_HAVE_GTK
    EXPECT_TRUE(window_wanted(false));
#endif
    std::istringstream in;
    std::ostringstream out;
    std::vector<PathString> argv = native({"zyt", "--console", "update"});
    auto controller = make_front_end(argv, in, out);
    EXPECT_NE(dynamic_cast<ConsoleController*>(controller.get()), nullptr);
    EXPECT_EQ(argv, native({"zyt", "update"}));
    // Passing false leaves the option out, so with a window built in this answer comes from the
    // variable make_front_end has set.
    EXPECT_FALSE(window_wanted(false));
}

}  // namespace
}  // namespace orn::Updater
