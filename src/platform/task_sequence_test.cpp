// Tasks of one sequence run in order and never at once, weights bound the
// queue, a failure reaches the owner and stops what is behind it, and the
// destructor leaves nothing running.
#include "platform/task_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orn {
namespace {

// Holds the worker inside a task until opened.
class Gate {
  public:
    // Announces the entry before blocking, so wait_entered() returns while the task is still held.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        // Both kinds of waiter share one condition variable, so all are woken and each checks its
        // own flag.
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_. Neither flag is ever reset, so a wait() that comes after open() passes
    // straight through.
    bool entered_ = false, open_ = false;
};

TEST(TaskSequenceTest, RunsTasksInOrderOnThePool) {
    std::vector<int> order;
    std::thread::id where;
    // Declared after what the tasks capture, so it is destroyed first and no task can touch a dead
    // variable. At weight 10 each, ten tasks fill the limit and later posts wait.
    TaskSequence worker(100);
    for (int i = 0; i < 50; ++i) {
        worker.post(
            [&, i] {
                order.push_back(i);
                where = std::this_thread::get_id();
            },
            10);
    }
    // The tasks write order and where without a lock; only after this wait may the test read them.
    worker.wait_idle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(TaskSequenceTest, PostWaitsWhileTheQueuedWeightIsAtTheLimit) {
    Gate gate;
    std::atomic<int> ran{0};
    TaskSequence worker(10);
    worker.post(
        [&] {
            gate.wait();
            ++ran;
        },
        6);
    // The first task is now running rather than queued, which shows that a running task's weight
    // still counts.
    gate.wait_entered();
    // 6 + 4 fits; 6 + 4 + 1 does not, until the first task has finished.
    worker.post([&] { ++ran; }, 4);
    std::atomic<bool> posted{false};
    // This post has to block, so it gets a thread of its own and leaves the test free to open the
    // gate.
    std::thread owner([&] {
        worker.post([&] { ++ran; }, 1);
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted);
    // Finishing the first task gives back 6, leaving at most 4, and 4 + 1 fits the limit of 10.
    gate.open();
    owner.join();
    worker.wait_idle();
    EXPECT_EQ(ran, 3);
}

TEST(TaskSequenceTest, ATaskHeavierThanTheLimitRunsOnceTheQueueIsEmpty) {
    std::atomic<int> ran{0};
    TaskSequence worker(10);
    worker.post([&] { ++ran; }, 5);
    // 5 + 1000 never fits 10, so this post waits until the weight has fallen to 0 and is then let
    // through.
    worker.post([&] { ++ran; }, 1000);
    worker.wait_idle();
    EXPECT_EQ(ran, 2);
}

TEST(TaskSequenceTest, TheDestructorDropsWhatHasNotStarted) {
    Gate gate;
    std::atomic<int> ran{0};
    // Lives outside the block because it must still be running while the destructor of worker
    // waits.
    std::thread opener;
    {
        TaskSequence worker(100);
        worker.post([&] {
            gate.wait();
            ++ran;
        });
        for (int i = 0; i < 5; ++i) worker.post([&] { ++ran; });
        // Without this the destructor could drop the first task too, and ran would stay 0.
        gate.wait_entered();
        // Opened while the destructor waits for the task under way.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gate.open();
        });
    }
    opener.join();
    // Only the task under way finished; the five behind it were dropped.
    EXPECT_EQ(ran, 1);
}

TEST(TaskSequenceTest, AFailureReachesTheOwnerAndDropsWhatIsQueuedBehindIt) {
    Gate gate;
    std::atomic<int> ran{0};
    TaskSequence worker;
    worker.post([&] {
        gate.wait();
        throw std::runtime_error("disk full: data/pack.bin");
    });
    // Posted while the gate is shut, so it is queued behind the failing task; after the failure,
    // post() itself would throw.
    worker.post([&] { ++ran; });
    gate.open();
    try {
        worker.wait_idle();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full: data/pack.bin");
    }
    EXPECT_TRUE(worker.failed());
    // Every later call reports it, and nothing more runs.
    EXPECT_THROW(worker.post([&] { ++ran; }), std::runtime_error);
    // The failure is kept after being rethrown, so a second report is expected here.
    EXPECT_THROW(worker.wait_idle(), std::runtime_error);
    EXPECT_EQ(ran, 0);
}

TEST(TaskSequenceTest, TasksNeverOverlapThoughTheyMayChangeThreads) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // no lock: one task at a time
    {
        TaskSequence worker;
        // A second sequence on the same pool competes for its threads, giving the tasks of worker
        // a chance to move between them.
        TaskSequence other;
        for (int i = 0; i < 200; ++i) {
            worker.post([&, i] {
                // The count passes 1 only if another task entered before this one left.
                if (++inside > 1) overlapped = true;
                order.push_back(i);
                --inside;
            });
            other.post([] { std::this_thread::yield(); });
        }
        worker.wait_idle();
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(TaskSequenceTest, WouldWaitAndIdleTellWithoutWaiting) {
    Gate gate;
    TaskSequence worker(10);
    EXPECT_TRUE(worker.idle());
    // With no weight outstanding, even 1000 against a limit of 10 is accepted.
    EXPECT_FALSE(worker.would_wait(1000));  // alone, anything goes
    worker.post([&] { gate.wait(); }, 8);
    gate.wait_entered();
    EXPECT_FALSE(worker.idle());
    // 8 + 2 just reaches the limit of 10, while 8 + 3 passes it.
    EXPECT_FALSE(worker.would_wait(2));
    EXPECT_TRUE(worker.would_wait(3));
    gate.open();
    worker.wait_idle();
    EXPECT_TRUE(worker.idle());
    EXPECT_FALSE(worker.would_wait(3));
}

}  // namespace
}  // namespace orn
