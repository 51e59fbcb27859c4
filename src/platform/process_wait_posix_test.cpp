#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/process_wait.h"

namespace orn {
namespace {

// A child that ends at once and is left uncollected: it stays a zombie.
pid_t ended_child() {
    pid_t pid = ::fork();
    if (pid == 0) std::_Exit(0);
    return pid;
}

TEST(WaitForProcessExit, AZombieOrAVanishedProcessHasEnded) {
    const pid_t zombie = ended_child();
    ASSERT_GT(zombie, 0);
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(uint32_t(zombie), 30, nullptr));

    int status = 0;
    ASSERT_EQ(zombie, ::waitpid(zombie, &status, 0));
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(uint32_t(zombie), 30, nullptr));
}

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
