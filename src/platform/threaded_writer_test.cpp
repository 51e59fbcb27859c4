#include "platform/threaded_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"

namespace orn {
namespace {

std::string pattern(size_t n) {
    return test::noise(n, 251);
}

// Records what reaches it, on which thread, and the size of every call; can
// be held shut (every write waits until open()) and made to fail.
class Recorder : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        entered_.notify_all();
        gate_.wait(lock, [this] { return open_; });
        if (fail_after_ >= 0 && bytes_.size() + n > static_cast<size_t>(fail_after_)) {
            throw FileWriteError(to_native("f"), 28);
        }
        bytes_.append(static_cast<const char*>(data), n);
        sizes_.push_back(n);
        thread_ = std::this_thread::get_id();
    }
    void close_gate() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    void wait_for_calls(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_.wait(lock, [&] { return calls_ >= n; });
    }
    void fail_after(long bytes) { fail_after_ = bytes; }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::string bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    std::vector<uint64_t> sizes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable gate_, entered_;
    bool open_ = true;
    int calls_ = 0;
    long fail_after_ = -1;
    std::string bytes_;
    std::vector<uint64_t> sizes_;
    std::thread::id thread_;
};

TEST(ThreadedWriterTest, PassesEveryByteInOrderInWholeBlocksOnAnotherThread) {
    struct Case {
        const char* what;
        size_t total, piece;
    };
    // Blocks of 1000 bytes, 3 of them.
    const Case cases[] = {
        {"nothing", 0, 1},
        {"less than a block", 999, 999},
        {"one block", 1000, 1000},
        {"small pieces", 4321, 7},
        {"pieces over blocks", 4321, 2500},
        {"one large write", 9999, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = pattern(c.total);
        Recorder next;
        ThreadedWriter writer(next, 1000, 3);
        for (size_t at = 0; at < in.size(); at += c.piece) {
            writer.write(in.data() + at, std::min(c.piece, in.size() - at));
        }
        writer.finish();
        EXPECT_EQ(next.bytes(), in);
        const std::vector<uint64_t> sizes = next.sizes();
        // Every call but the last carries a whole block.
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000u) << i;
        EXPECT_EQ(sizes.size(), (c.total + 999) / 1000);
        if (!sizes.empty()) {
            EXPECT_NE(next.thread(), std::this_thread::get_id());
        }
        // More bytes after finish() go on where the stream stood.
        writer.write("tail", 4);
        writer.finish();
        EXPECT_EQ(next.bytes(), in + "tail");
    }
}

TEST(ThreadedWriterTest, TheCallerWaitsOnceAllBlocksAreFull) {
    Recorder next;
    next.close_gate();
    ThreadedWriter writer(next, 100, 3);
    std::atomic<size_t> accepted{0};
    std::thread owner([&] {
        const std::string block = pattern(100);
        for (int i = 0; i < 10; ++i) {
            writer.write(block.data(), block.size());
            accepted += block.size();
        }
        writer.finish();
    });
    next.wait_for_calls(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Three blocks exist: one in the worker's hands, two queued; the fourth
    // write waits for one of them.
    EXPECT_EQ(accepted.load(), 300u);
    next.open();
    owner.join();
    EXPECT_EQ(accepted.load(), 1000u);
    EXPECT_EQ(next.bytes().size(), 1000u);
}

// full() must say exactly when the next write would wait: a caller that
// trusts it never blocks, and one told "full" too early would stall.
TEST(ThreadedWriterTest, FullSaysWhenTheNextWriteWouldWait) {
    Recorder next;
    next.close_gate();
    ThreadedWriter writer(next, 100, 3);
    const std::string bytes = pattern(100);
    EXPECT_FALSE(writer.full(100));
    writer.write(bytes.data(), 100);  // block 1: to the worker, which is held
    next.wait_for_calls(1);
    writer.write(bytes.data(), 100);  // block 2: queued
    writer.write(bytes.data(), 60);   // block 3: being filled
    EXPECT_FALSE(writer.full(40));    // fits the block being filled
    EXPECT_TRUE(writer.full(41));     // would need a fourth block
    writer.write(bytes.data(), 40);   // block 3 full and queued
    EXPECT_TRUE(writer.full(1));
    next.open();
    // A block comes back once the worker has written one.
    for (int i = 0; i < 1000 && writer.full(1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(writer.full(100));
    writer.finish();
    EXPECT_EQ(next.bytes().size(), 300u);
}

TEST(ThreadedWriterTest, AFailureOfTheWorkerIsThrownToTheCallerAndStopsTheStream) {
    for (const bool at_finish : {false, true}) {
        SCOPED_TRACE(at_finish ? "noticed by finish" : "noticed by a write");
        Recorder next;
        next.fail_after(250);
        ThreadedWriter writer(next, 100, 2);
        const std::string in = pattern(300);
        writer.write(in.data(), in.size());  // the third block fails on the worker
        if (at_finish) {
            EXPECT_THROW(writer.finish(), FileWriteError);
        } else {
            // A write (here of nothing) throws once the worker has failed.
            bool thrown = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!thrown && std::chrono::steady_clock::now() < deadline) {
                try {
                    writer.write(in.data(), 0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } catch (const FileWriteError&) {
                    thrown = true;
                }
            }
            ASSERT_TRUE(thrown);
        }
        // It stays: the stream cannot go on past a lost block.
        EXPECT_THROW(writer.write("x", 1), FileWriteError);
        EXPECT_THROW(writer.finish(), FileWriteError);
        EXPECT_EQ(next.bytes(), in.substr(0, 200));
        EXPECT_EQ(next.calls(), 3);
    }
}

TEST(ThreadedWriterTest, DestroyingItDropsWhatIsQueuedAndWaitsOnlyForTheWriteUnderWay) {
    Recorder next;
    next.close_gate();
    std::thread opener;
    {
        ThreadedWriter writer(next, 100, 4);
        const std::string in = pattern(300);
        writer.write(in.data(), in.size());  // one in the worker, two queued
        next.wait_for_calls(1);
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            next.open();
        });
    }
    opener.join();
    EXPECT_EQ(next.calls(), 1);
    EXPECT_EQ(next.bytes(), pattern(100));
}

// The run's budget bounds the blocks of all writers together: a writer goes
// on past it only with one block at a time once its own queue has drained,
// so it never waits for another writer's worker.
TEST(ThreadedWriterTest, TheBudgetBoundsTheBlocksOfAllWritersTogether) {
    MemoryBudget budget(300);
    Recorder held, slow;
    held.close_gate();
    slow.close_gate();
    ThreadedWriter first(held, 100, 4, budget);
    ThreadedWriter second(slow, 100, 4, budget);
    const std::string in = pattern(500);
    std::atomic<size_t> first_in{0};
    std::thread owner([&] {
        for (size_t at = 0; at < in.size(); at += 100) {
            first.write(in.data() + at, 100);
            first_in += 100;
        }
        first.finish();
    });
    held.wait_for_calls(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Three blocks fill the budget; the fourth waits for the first writer's
    // own queue, as full() tells a caller that would rather pause.
    EXPECT_EQ(first_in.load(), 300u);
    EXPECT_EQ(budget.in_use(), 300u);
    // The second writer gets one block past the budget, and with it full
    // says it would wait for the next.
    EXPECT_FALSE(second.full(100));
    second.write(in.data(), 100);
    EXPECT_TRUE(second.full(1));
    EXPECT_EQ(budget.peak(), 400u);
    slow.open();
    second.finish();
    held.open();
    owner.join();
    EXPECT_EQ(held.bytes(), in);
    EXPECT_EQ(slow.bytes(), in.substr(0, 100));
    EXPECT_LE(budget.peak(), 400u);
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace orn
