/*
 * Checks the worker's order, weight limit and shutdown from the outside. Gate parks the worker
 * inside a task, so a test can arrange the queue while nothing else can start, and counters bumped
 * by the tasks show which of them ran. What the tasks capture by reference is declared before the
 * worker, so it outlives it.
 */
#include "platform/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orn {
namespace {

// Holds the worker inside a task until opened.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Announced before the wait below, or wait_entered() would sleep until somebody calls
        // open().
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
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, open_ = false;
};

TEST(SerialWorkerTest, RunsTasksInOrderOnAThreadOfItsOwn) {
    std::vector<int> order;
    std::thread::id where;
    SerialWorker worker(100);
    for (int i = 0; i < 50; ++i) {
        worker.post(
            [&, i] {
                order.push_back(i);
                where = std::this_thread::get_id();
            },
            10);
    }
    // The vector and the thread id have no lock of their own; wait_idle() takes the worker's mutex
    // after the last task, which makes its writes visible here.
    worker.wait_idle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(SerialWorkerTest, PostWaitsWhileTheQueuedWeightIsAtTheLimit) {
    Gate gate;
    std::atomic<int> ran{0};
    SerialWorker worker(10);
    worker.post(
        [&] {
            gate.wait();
            ++ran;
        },
        6);
    // From here the first task has left the queue, so its 6 count only because the weight includes
    // the running task.
    gate.wait_entered();
    // 6 + 4 fits; 6 + 4 + 1 does not, until the first task has finished.
    worker.post([&] { ++ran; }, 4);
    std::atomic<bool> posted{false};
    std::thread owner([&] {
        worker.post([&] { ++ran; }, 1);
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted);
    gate.open();
    owner.join();
    worker.wait_idle();
    EXPECT_EQ(ran, 3);
}

TEST(SerialWorkerTest, ATaskHeavierThanTheLimitRunsOnceTheQueueIsEmpty) {
    std::atomic<int> ran{0};
    SerialWorker worker(10);
    worker.post([&] { ++ran; }, 5);
    worker.post([&] { ++ran; }, 1000);
    worker.wait_idle();
    EXPECT_EQ(ran, 2);
}

TEST(SerialWorkerTest, TheDestructorDropsWhatHasNotStarted) {
    Gate gate;
    std::atomic<int> ran{0};
    std::thread opener;
    {
        SerialWorker worker(100);
        worker.post([&] {
            gate.wait();
            ++ran;
        });
        for (int i = 0; i < 5; ++i) worker.post([&] { ++ran; });
        // Without this wait the destructor could drop the gated task as well, and ran would end at
        // 0.
        gate.wait_entered();
        // Opened while the destructor waits for the task under way.
        opener = std::thread([&] {
            // The delay gives the destructor time to clear the five queued tasks before the worker
            // is let go.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gate.open();
        });
    }
    opener.join();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace orn
