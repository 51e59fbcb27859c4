#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace
}  // namespace orn
