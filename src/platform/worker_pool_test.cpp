// The pool runs at most its cap of tasks at once, and a task that waits on
// other work (in a BlockingScope) lets that work run even when it holds the
// last slot.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/channel.h"
#include "platform/sequence_checker.h"
#include "platform/task_sequence.h"

namespace orn {
namespace {

TEST(WorkerPoolTest, NeverRunsMoreThanItsCapAtOnce) {
    WorkerPool pool(2);
    std::atomic<int> inside{0}, most{0}, ran{0};
    {
        std::vector<std::unique_ptr<TaskSequence>> sequences;
        for (int s = 0; s < 6; ++s)
            sequences.push_back(std::make_unique<TaskSequence>(TaskSequence::kUnbounded, pool));
        for (int i = 0; i < 60; ++i) {
            sequences[static_cast<size_t>(i % 6)]->post([&] {
                const int now = ++inside;
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --inside;
                ++ran;
            });
        }
        for (auto& s : sequences) s->wait_idle();
    }
    EXPECT_EQ(ran, 60);
    EXPECT_LE(most, 2);
    EXPECT_GE(most, 1);
    EXPECT_LE(pool.threads(), 2u);
}

// A chain of stages on a pool of one slot: each stage's task hands its
// items to the next stage and waits for room there. Without the blocking
// scope the first task would hold the only slot while it waits for a task
// that needs it.
TEST(WorkerPoolTest, AWaitingTaskLetsTheWorkItWaitsForRun) {
    WorkerPool pool(1);
    std::atomic<int> last_stage{0};
    {
        TaskSequence third(1, pool);
        TaskSequence second(1, pool);
        TaskSequence first(TaskSequence::kUnbounded, pool);
        first.post([&] {
            for (int i = 0; i < 20; ++i) {
                second.post([&] { third.post([&] { ++last_stage; }, 1); }, 1);
            }
            second.wait_idle();
        });
        first.wait_idle();
        second.wait_idle();
        third.wait_idle();
    }
    EXPECT_EQ(last_stage, 20);
    EXPECT_GE(pool.threads(), 2u);
}

TEST(WorkerPoolTest, AChannelFedFromThePoolDeliversInOrderThenTheFailure) {
    WorkerPool pool(1);
    Channel<int> channel(2);
    TaskSequence producer(TaskSequence::kUnbounded, pool);
    producer.post([&] {
        for (int i = 0; i < 10; ++i) channel.push(i);
        channel.close(std::make_exception_ptr(std::runtime_error("list.json: bad entry")));
    });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(channel.pop(), i);
    EXPECT_THROW(channel.pop(), std::runtime_error);
    producer.wait_idle();
}

TEST(WorkerPoolTest, ACancelledChannelStopsItsProducer) {
    Channel<int> channel(1);
    std::atomic<int> pushed{0};
    TaskSequence producer;
    producer.post([&] {
        while (channel.push(pushed)) ++pushed;
    });
    EXPECT_EQ(channel.pop(), 0);
    channel.cancel();
    producer.wait_idle();  // ends: the producer's push answered false
    EXPECT_LE(pushed, 3);
    EXPECT_EQ(channel.pop(), std::nullopt);
}

TEST(SequenceCheckerTest, TheOwnerIsTheFirstUserThreadOrSequence) {
    SequenceChecker on_main;
    EXPECT_TRUE(on_main.on_owner());
    bool elsewhere = true;
    std::thread([&] { elsewhere = on_main.on_owner(); }).join();
    EXPECT_FALSE(elsewhere);
    on_main.detach();
    std::thread([&] { elsewhere = on_main.on_owner(); }).join();
    EXPECT_TRUE(elsewhere);
    EXPECT_FALSE(on_main.on_owner());

    // Tasks of one sequence own it together, whichever thread runs them;
    // another sequence does not.
    SequenceChecker in_sequence;
    std::atomic<int> owned{0};
    std::atomic<bool> other_owns{true};
    TaskSequence tasks;
    TaskSequence other;
    for (int i = 0; i < 50; ++i) {
        tasks.post([&] { owned += in_sequence.on_owner() ? 1 : 0; });
        other.post([] { std::this_thread::yield(); });
    }
    tasks.wait_idle();
    other.post([&] { other_owns = in_sequence.on_owner(); });
    other.wait_idle();
    EXPECT_EQ(owned, 50);
    EXPECT_FALSE(other_owns);
    EXPECT_FALSE(in_sequence.on_owner());
}

TEST(SequenceCheckerTest, AMisuseAbortsNamingTheObjectInCheckingBuilds) {
    if (!SequenceChecker::kEnabled) GTEST_SKIP() << "checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SequenceChecker checker;
    checker.check("InstallTree");
    EXPECT_DEATH(std::thread([&] { ZYT_CHECK_SEQUENCE(checker, "InstallTree"); }).join(),
                 "InstallTree used from a thread other than its owner's");
}

}  // namespace
}  // namespace orn
