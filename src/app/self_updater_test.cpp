// When a self-update is due and what the new updater is told.
#include "app/self_updater.h"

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
    auto n = [](const char* s) { return to_native(s); };
    const HandOver from{n("/game/bin/ZYT_updater"), 4321, false, "update", {n("2.0.1")}, {}, {}};
    EXPECT_EQ(SelfUpdater::hand_over_arguments(n("/tmp/ZYT-0/ZYT_updater"), from),
              (ArgumentList{n("/tmp/ZYT-0/ZYT_updater"), n("--waitpid"), n("4321"), n("selfupdate"),
                            n("/game/bin/ZYT_updater"), n("update"), n("2.0.1")}));
    const HandOver run{n("/g/ZYT_updater"), 7, true, "install", {n("a"), n("b c")}, {}, {}};
    EXPECT_EQ(SelfUpdater::hand_over_arguments(n("/n"), run),
              (ArgumentList{n("/n"), n("--waitpid"), n("7"), n("selfupdate"), n("/g/ZYT_updater"),
                            n("--run"), n("install"), n("a"), n("b c")}));
    const HandOver elsewhere{n("/g/ZYT_updater"), 7, false, "update", {}, n("/games/zyt"), {}};
    EXPECT_EQ(SelfUpdater::hand_over_arguments(n("/n"), elsewhere),
              (ArgumentList{n("/n"), n("--waitpid"), n("7"), n("selfupdate"), n("/g/ZYT_updater"),
                            n("--basedir"), n("/games/zyt"), n("update")}));
    // The offer's answer goes on to the updater that will make the offer.
    for (const bool yes : {true, false}) {
        const HandOver answered{n("/g/u"), 7, false, "update", {}, {}, yes};
        EXPECT_EQ(SelfUpdater::hand_over_arguments(n("/n"), answered),
                  (ArgumentList{n("/n"), n("--waitpid"), n("7"), n("selfupdate"), n("/g/u"),
                                n(yes ? "--yes" : "--no"), n("update")}));
    }
}

}  // namespace
}  // namespace orn::Updater
