// The hotfix question after a self-update: asked only for the one damaged
// installed version, and a Yes runs the old updater's repair.
// POSIX only: the old updater is a shell script made runnable by its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/application.h"
#include "app/application_test_support.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;

constexpr const char kQuestion[] = "Updater HOTFIX: Repair is STRONGLY advised. Do it now?";

TEST_F(ApplicationTest, HotfixRepairIsOfferedOnlyForTheDamagedVersion) {
    struct Case {
        const char* config;  // game/autoupdate.cfg, nullptr: none
        bool answer;
        bool asked;
    } cases[] = {
        {R"({"version": "1.2.7.23097.351"})", true, true},
        {R"({"version": "1.2.7.23097.351"})", false, true},
        {R"({"version": "1.2.7.23097.35"})", true, false},
        {R"({"version": "1.2.7.23097.3510"})", true, false},
        {R"({"version": ""})", true, false},
        {"not json", true, false},
        {nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no configuration");
        std::filesystem::remove_all(dir / "game");
        // The old updater: records how it was started and fails, which must
        // not matter.
        dir.write("game/bin/ZYT_updater",
                  "#!/bin/sh\necho \"$@\" > '" + dir / "repair_args" + "'\nexit 3\n");
        ::chmod((dir / "game/bin/ZYT_updater").c_str(), 0755);
        std::filesystem::remove(dir / "repair_args");
        if (c.config) dir.write("game/autoupdate.cfg", c.config);
        test::ScriptedController controller;
        controller.set_debug_logging(true);
        controller.answers[kQuestion] = {c.answer};
        Application app(controller, argv_of({"update"}), "agent");

        app.offer_hotfix_repair(dir / "game/bin/ZYT_updater");

        EXPECT_EQ(controller.questions.size(), c.asked ? 1u : 0u);
        const bool repaired = c.asked && c.answer;
        EXPECT_EQ(dir.exists("repair_args"), repaired);
        if (repaired) {
            EXPECT_EQ(dir.read("repair_args"), "--apply repair\n");
            EXPECT_EQ(controller.titles.back(), "Waiting for the repair to complete...");
            EXPECT_FALSE(controller.bar_visible);
        }
        EXPECT_EQ(controller.logged("DEBUG: Hotifx can't load config: "),
                  std::string(c.config ? c.config : "") == "not json");
    }
}

}  // namespace
}  // namespace orn::Updater
