// When a self-update is due and what the new updater is told.
#include "engine/self_updater.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orn::Updater {
namespace {

TEST(SelfUpdater, DueOnlyForAVersionAboveAKnownOwnOne) {
    constexpr uint64_t k2_3_6_47 = 0x000200030006002Full;
    struct Case {
        const char* announced;
        uint64_t own;
        bool due;
    } cases[] = {
        {"", k2_3_6_47, false},                     // no updater entry
        {"2.3.6.48", 0, false},                     // this program carries no version
        {"2.3.6.47", k2_3_6_47, false},             // the same
        {"2.3.6.46", k2_3_6_47, false},             // older
        {"1.9.9.99", k2_3_6_47, false},             // older in a higher part
        {"2.3.6.48", k2_3_6_47, true},              // one revision newer
        {"2.4", k2_3_6_47, true},                   // fewer parts, newer minor
        {"40000.0.0.0", 0x0001000000000000, true},  // top bit set: unsigned order
    };
    for (const Case& c : cases) {
        UpdateInfo info;
        info.updater_version = c.announced;
        EXPECT_EQ(SelfUpdater::is_due(info, c.own), c.due) << c.announced << " own " << c.own;
    }
    UpdateInfo bad;
    bad.updater_version = "two.three";
    EXPECT_THROW(SelfUpdater::is_due(bad, 1), std::invalid_argument);
}

TEST(SelfUpdater, HandOverCarriesTheCommandAndItsArgumentsWhole) {
    const HandOver from{"/game/bin/ZYT_updater", 4321, false, "update", {"2.0.1"}};
    EXPECT_EQ(SelfUpdater::hand_over_arguments("/tmp/ZYT-0/ZYT_updater", from),
              (ArgumentList{"/tmp/ZYT-0/ZYT_updater", "--waitpid", "4321", "selfupdate",
                            "/game/bin/ZYT_updater", "update", "2.0.1"}));
    const HandOver run{"/g/ZYT_updater", 7, true, "install", {"a", "b c"}};
    EXPECT_EQ(SelfUpdater::hand_over_arguments("/n", run),
              (ArgumentList{"/n", "--waitpid", "7", "selfupdate", "/g/ZYT_updater", "--run",
                            "install", "a", "b c"}));
}

}  // namespace
}  // namespace orn::Updater
