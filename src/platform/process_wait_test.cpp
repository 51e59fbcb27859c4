// Waiting and sleeping with a cancel check, on every OS; processes that end
// are in the OS twins.
#include "platform/process_wait.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace orn {
namespace {

TEST(WaitForProcessExit, ALivingProcessTimesOutOrIsCancelled) {
    const uint32_t self = current_process_id();
    EXPECT_EQ(WaitResult::timed_out, wait_for_process_exit(self, 0.15, nullptr));

    int asked = 0;
    auto cancel_on_third = [&] { return ++asked == 3; };
    EXPECT_EQ(WaitResult::cancelled, wait_for_process_exit(self, 600, cancel_on_third));
    EXPECT_EQ(3, asked);
}

TEST(SleepUnless, EndsEarlyOnlyWhenCancelled) {
    int asked = 0;
    EXPECT_TRUE(sleep_unless(600, [&] { return ++asked == 2; }));
    EXPECT_EQ(2, asked);
    EXPECT_FALSE(sleep_unless(0.12, [] { return false; }));
    EXPECT_FALSE(sleep_unless(0, nullptr));
}

}  // namespace
}  // namespace orn
