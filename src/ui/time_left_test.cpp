/*
 * Checks when TimeLeft gives an estimate and what it is, with plain numbers for the clock and no
 * waiting. A table covers each reason to withhold it and both thresholds; a second test restarts
 * one object.
 */
#include "ui/time_left.h"

#include <gtest/gtest.h>

#include <optional>

namespace orn::Updater {
namespace {

TEST(TimeLeftTest, ShownOnlyOnceTheRateIsSteady) {
    struct Case {
        const char* what;
        double now;  // the stage began at 100
        uint64_t done, total;
        std::optional<double> expected;
    };
    // The steady case: 100 million in 10 s is 10 million a second, so the 400 million left take 40
    // s. At both limits, 3 s and exactly 1% still count: 495 million left at 5 million per 3 s is
    // 297 s.
    const Case cases[] = {
        // The first report of a stage: a rate from connection set-up.
        {"first sample", 100.2, 4096, 500000000, std::nullopt},
        {"young stage, much done", 102.9, 400000000, 500000000, std::nullopt},
        {"old stage, a sliver done", 110, 4000000, 500000000, std::nullopt},
        {"nothing moved", 200, 0, 500000000, std::nullopt},
        {"steady: the average rate", 110, 100000000, 500000000, 40.0},
        {"exactly at both limits", 103, 5000000, 500000000, 297.0},
        {"done", 120, 500000000, 500000000, std::nullopt},
        {"past the total (retries)", 120, 600000000, 500000000, std::nullopt},
        {"unknown total", 120, 5, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        TimeLeft t;
        t.begin(100);
        const std::optional<double> got = t.estimate(c.now, c.done, c.total);
        // Fatal, because the comparison below dereferences both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-6) << c.what;
        }
    }
}

TEST(TimeLeftTest, ANewStageStartsItsOwnClock) {
    TimeLeft t;
    t.begin(0);
    EXPECT_TRUE(t.estimate(50, 50, 100).has_value());
    t.begin(49);
    // Only 1 s into the new stage, though the same amounts gave an estimate before.
    EXPECT_FALSE(t.estimate(50, 50, 100).has_value());
    EXPECT_DOUBLE_EQ(t.average_rate(53, 12), 3.0);
    EXPECT_DOUBLE_EQ(t.average_rate(49, 12), 0.0);
}

}  // namespace
}  // namespace orn::Updater
