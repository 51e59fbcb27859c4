#include "platform/periodic_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace orn {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTask, RunsOnTheClockUntilStoppedAndNeverAfter) {
    std::atomic<int> calls{0};
    {
        PeriodicTask task(5ms, [&] { ++calls; });
        EXPECT_TRUE(test::eventually([&] { return calls >= 3; }, 10));
    }
    // The destructor waited for a call under way and no call starts later.
    const int after = calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, after);
}

// A long period does not hold up stop(): it wakes the thread at once.
TEST(PeriodicTask, StopDoesNotWaitForTheNextTick) {
    std::atomic<int> calls{0};
    const auto start = std::chrono::steady_clock::now();
    {
        PeriodicTask task(std::chrono::hours(1), [&] { ++calls; });
        task.stop();
        task.stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    EXPECT_EQ(calls, 0);
}

TEST(PeriodicTask, AFailureStopsTheTickingAndReachesTheOwner) {
    std::atomic<int> calls{0};
    PeriodicTask task(5ms, [&] {
        if (++calls == 2) throw std::runtime_error("sweep failed");
    });
    ASSERT_TRUE(test::eventually(
        [&] {
            try {
                task.rethrow_failure();
                return false;
            } catch (const std::runtime_error&) {
                return true;
            }
        },
        10));
    EXPECT_THROW(task.rethrow_failure(), std::runtime_error);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orn
