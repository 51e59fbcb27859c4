// Results come back in posting order whatever order the workers finish in,
// each worker runs its own tasks in order, and the destructor leaves
// nothing running.
#include "platform/ordered_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orn {
namespace {

struct Done {
    int task = -1;
    size_t worker = 0;
};

TEST(OrderedResultsTest, ResultsInPostingOrderWhateverFinishesFirst) {
    OrderedResults<Done> workers(3, 2);
    std::vector<int> order_per_worker[3];
    for (int i = 0; i < 30; ++i) {
        workers.post([i, &order_per_worker](size_t worker) {
            // The first worker is slow: later tasks on the others end first.
            if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            order_per_worker[worker].push_back(i);
            return Done{i, worker};
        });
    }
    EXPECT_EQ(workers.outstanding(), 30u);
    for (int i = 0; i < 30; ++i) {
        const Done d = *workers.take(true);
        EXPECT_EQ(d.task, i);
        EXPECT_EQ(d.worker, static_cast<size_t>(i % 3));
    }
    EXPECT_EQ(workers.outstanding(), 0u);
    for (size_t w = 0; w < 3; ++w) {
        SCOPED_TRACE(w);
        ASSERT_EQ(order_per_worker[w].size(), 10u);
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(order_per_worker[w][k], static_cast<int>(k * 3 + w));
    }
    EXPECT_THROW(workers.take(true), std::logic_error);
}

TEST(OrderedResultsTest, TakeWithoutWaitingAnswersOnlyForAFinishedOldestTask) {
    OrderedResults<int> workers(2, 4);
    std::atomic<bool> release{false}, second_ran{false};
    workers.post([&](size_t) {
        while (!release) std::this_thread::yield();
        return 1;
    });
    workers.post([&](size_t) {
        second_ran = true;
        return 2;
    });
    while (!second_ran) std::this_thread::yield();

    EXPECT_EQ(workers.take(false), std::nullopt);  // the second is done, the first is not
    release = true;
    EXPECT_EQ(workers.take(true), 1);
    EXPECT_EQ(workers.take(false), 2);
}

TEST(OrderedResultsTest, TheDestructorDropsWhatHasNotStarted) {
    std::atomic<int> ran{0};
    {
        OrderedResults<int> workers(2, 100);
        for (int i = 0; i < 100; ++i) {
            workers.post([&](size_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return ++ran;
            });
        }
    }
    const int after = ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, after);  // nothing runs once it is gone
    EXPECT_LT(after, 100);
}

// A task's exception is its result: take() rethrows it in its turn, on the
// owner's thread, and the tasks after it still run and come back.
TEST(OrderedResultsTest, AFailureComesBackInItsTurn) {
    OrderedResults<int> workers(2, 4);
    workers.post([](size_t) { return 1; });
    workers.post([](size_t) -> int { throw std::runtime_error("cannot remove data/old.pak"); });
    workers.post([](size_t) { return 3; });
    EXPECT_EQ(workers.take(true), 1);
    EXPECT_THROW(workers.take(true), std::runtime_error);
    EXPECT_EQ(workers.take(true), 3);
    EXPECT_EQ(workers.outstanding(), 0u);
}

// An object arriving in pieces: the parts run in its lane before the task
// that ends it; a part that fails makes that task (and the lane's later
// ones) fail, while another lane goes on.
TEST(OrderedResultsTest, PartsRunBeforeTheirTaskAndTheirFailureIsItsResult) {
    OrderedResults<std::string> lanes(2, 1000);
    std::string first, second;  // each touched by one lane only
    lanes.run_in(
        0, [&] { first += "a"; }, 10);
    lanes.run_in(
        1, [&] { second += "x"; }, 10);
    lanes.run_in(
        0, [&] { first += "b"; }, 10);
    lanes.run_in(
        1, [&]() { throw std::runtime_error("no space for data/b.pak"); }, 10);
    lanes.post_to(
        0, [&](size_t lane) { return first + std::to_string(lane); }, 1);
    lanes.post_to(
        1, [&](size_t) { return second; }, 1);
    lanes.post_to(
        1, [&](size_t) { return std::string("later"); }, 1);
    lanes.post_to(
        0, [&](size_t) { return std::string("other lane"); }, 1);
    EXPECT_EQ(lanes.take(true), "ab0");
    EXPECT_THROW(lanes.take(true), std::runtime_error);
    EXPECT_THROW(lanes.take(true), std::runtime_error);
    EXPECT_EQ(lanes.take(true), "other lane");
}

TEST(OrderedResultsTest, TakeForGivesUpAfterItsLimit) {
    OrderedResults<int> workers(1, 4);
    std::atomic<bool> release{false};
    workers.post([&](size_t) {
        while (!release) std::this_thread::yield();
        return 7;
    });
    EXPECT_EQ(workers.take_for(std::chrono::milliseconds(10)), std::nullopt);
    EXPECT_EQ(workers.outstanding(), 1u);
    release = true;
    EXPECT_EQ(workers.take_for(std::chrono::seconds(30)), 7);
}

}  // namespace
}  // namespace orn
