// Waiting for another process on Windows: by its id only, as a successor
// waits for the copy that started it.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/process_wait.h"
#include "support/child_process_win.h"

namespace orn {
namespace {

using test::child_command;
using test::ChildProcess;

TEST(WaitForProcessExitWin, WaitsUntilTheProcessEnds) {
    ChildProcess child(child_command({L"sleep", L"300"}));
    int asked = 0;
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(child.pid(), 60, [&] {
                  ++asked;
                  return false;
              }));
    // It really had ended, and the wait was not decided by its first look.
    EXPECT_EQ(0u, child.wait(0));
    EXPECT_GT(asked, 0);
}

TEST(WaitForProcessExitWin, TimesOutOrIsCancelledWhileTheProcessRuns) {
    ChildProcess child(child_command({L"sleep", L"60000"}));
    EXPECT_EQ(WaitResult::timed_out, wait_for_process_exit(child.pid(), 0.2, nullptr));
    int asked = 0;
    EXPECT_EQ(WaitResult::cancelled,
              wait_for_process_exit(child.pid(), 600, [&] { return ++asked == 2; }));
    EXPECT_EQ(kUnknownExitCode, child.wait(0));  // still running
}

TEST(WaitForProcessExitWin, AnEndedOrUnknownProcessHasEnded) {
    // Ended, while this test still holds its handle: the id still opens.
    ChildProcess child(child_command({L"exit", L"0"}));
    ASSERT_EQ(0u, child.wait(60));
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(child.pid(), 30, nullptr));
    // Ids that name no process cannot be opened.
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(0, 30, nullptr));
    EXPECT_EQ(WaitResult::ended, wait_for_process_exit(0xFFFFFFF0u, 30, nullptr));
}

}  // namespace
}  // namespace orn
