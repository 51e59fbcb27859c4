/*
 * Drives a ProgressView through stages and reports on a hand-moved clock, then reads the result
 * back through state(). The tests pin how a fraction becomes a bar position, when a status text is
 * taken or dropped, and what a new stage resets. No test sleeps: time passes only when one adds to
 * the fixture's clock.
 */
#include "ui/progress_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orn::Updater {
namespace {

class ProgressViewTest : public ::testing::Test {
  protected:
    // The lambda reads this field at every call, so raising it moves the view's clock.
    double now = 100.0;
    ProgressView view{[this] { return now; }};
};

// 0.0019 × 1000 is 1.9 and gives 1, not 2. NaN needs its own case: it fails every ordered
// comparison, and converting it to int is undefined.
TEST_F(ProgressViewTest, BarPositionIsTheFractionInThousandthsTruncatedAndClamped) {
    view.begin_stage(true, false);
    const struct {
        double fraction;
        int position;
    } cases[] = {{0.0, 0},    {0.0019, 1}, {0.4999, 499}, {0.5, 500},
                 {1.0, 1000}, {2.5, 1000}, {-0.3, 0},     {std::nan(""), 0}};
    for (const auto& c : cases) {
        view.set_progress(c.fraction, "");
        EXPECT_EQ(view.state().position, c.position) << c.fraction;
    }
}

TEST_F(ProgressViewTest, TextChangesAtMostOncePerSecondWhileTheBarMovesEveryTime) {
    view.begin_stage(true, false);
    EXPECT_TRUE(view.set_progress(0.1, "first"));
    std::string shown[5];
    int positions[5];
    for (int i = 0; i < 5; ++i) {
        now += 0.5;
        view.set_progress(0.2 + 0.1 * i, "text " + std::to_string(i));
        shown[i] = view.state().text;
        positions[i] = view.state().position;
    }
    // 0.5 s: dropped; 1.0 s: not more than a second; 1.5 s: taken; and so on.
    EXPECT_EQ(shown[0], "first");
    EXPECT_EQ(shown[1], "first");
    // At 101.5 the last text is 1.5 s old. Taking this one restarts the interval, so "text 4" at
    // 102.5 is exactly 1.0 s later and is dropped.
    EXPECT_EQ(shown[2], "text 2");
    EXPECT_EQ(shown[3], "text 2");
    EXPECT_EQ(shown[4], "text 2");
    EXPECT_EQ(positions[0], 200);
    EXPECT_EQ(positions[4], 600);
}

TEST_F(ProgressViewTest, EmptyTextKeepsTheStatusAndDoesNotDelayTheNextText) {
    view.begin_stage(false, false);
    view.set_progress(0, "title");
    now += 1.5;
    EXPECT_FALSE(view.set_progress(0.3, ""));
    EXPECT_EQ(view.state().text, "title");
    // Same instant as the empty report: had that one restarted the interval, this text would be
    // refused.
    EXPECT_TRUE(view.set_progress(0.4, "later"));
}

TEST_F(ProgressViewTest, ANewStageShowsItsFirstTextAtOnceAndResetsTheBar) {
    view.begin_stage(true, true);
    EXPECT_TRUE(view.state().indeterminate);
    EXPECT_TRUE(view.state().cancel_visible);
    view.set_progress(0.7, "Checking for updates...");
    now += 0.1;
    view.begin_stage(false, false);
    EXPECT_FALSE(view.state().indeterminate);
    EXPECT_FALSE(view.state().cancel_visible);
    EXPECT_EQ(view.state().position, 0);
    // Only 0.1 s after the previous text, so it is taken because of begin_stage, not the elapsed
    // time.
    EXPECT_TRUE(view.set_progress(0, "Downloading..."));
    EXPECT_EQ(view.state().text, "Downloading...");
}

TEST_F(ProgressViewTest, StartsPulsingWithTheInitialText) {
    EXPECT_TRUE(view.state().indeterminate);
    EXPECT_EQ(view.state().text, "Initializing...");
    EXPECT_TRUE(view.state().window_visible);
    EXPECT_TRUE(view.state().bar_visible);
}

}  // namespace
}  // namespace orn::Updater
