/*
 * Runs the pool with real threads on in-memory readers and checks digests, failed reads,
 * cancellation and destruction. Endless readers keep workers busy for as long as a test needs, and
 * their atomic counters show the test's thread when a reader is read and destroyed. Waits for a
 * result or a close have a time limit, so a pool that hangs there fails the test.
 */
#include "platform/hash_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.h"
#include "support/bytes.h"
#include "support/string_reader.h"

namespace orn {
namespace {

using namespace std::chrono_literals;

using orn::test::sha256_hex;

using orn::test::StringReader;

// Never ends; counts its reads and its destruction.
class EndlessReader : public Reader {
  public:
    EndlessReader(std::atomic<int>& reads, std::atomic<int>& closed)
        : reads_(reads), closed_(closed) {}
    ~EndlessReader() override { ++closed_; }
    uint32_t read(void* buffer, uint32_t n) override {
        ++reads_;
        std::memset(buffer, 'e', n);
        return n;
    }

  private:
    std::atomic<int>& reads_;
    std::atomic<int>& closed_;
};

// On a timeout the expectation fails but the test goes on with a default result, whose ok is false
// and digest empty.
HashPool::Result wait_for(HashPool& pool, uint64_t ticket) {
    HashPool::Result r;
    EXPECT_TRUE(pool.collect(ticket, 10s, r)) << "ticket " << ticket;
    return r;
}

TEST(HashPool, DigestsMatchWhateverTheSizeAndCollectionOrder) {
    constexpr uint32_t kChunk = 1024;
    std::vector<std::string> inputs;
    // Sizes on both sides of SHA-256's 64-byte block and of the 1024-byte chunk; 3 * 1024 + 5 is
    // three chunks and a rest of 5 bytes, and 0 must still give the digest of empty input.
    for (size_t size : {0, 1, 64, 65, 1023, 1024, 1025, 3 * 1024 + 5, 100000}) {
        inputs.push_back(std::string(size, char('a' + size % 26)));
    }
    for (unsigned threads : {1u, 3u}) {
        HashPool pool(threads, kChunk);
        std::vector<uint64_t> tickets;
        for (const std::string& s : inputs)
            tickets.push_back(pool.submit(std::make_unique<StringReader>(s)));
        EXPECT_EQ(pool.outstanding(), inputs.size());
        // Collected backwards: results wait for their ticket.
        for (size_t i = inputs.size(); i-- > 0;) {
            const HashPool::Result r = wait_for(pool, tickets[i]);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.digest, sha256_hex(inputs[i])) << inputs[i].size();
        }
        EXPECT_EQ(pool.outstanding(), 0u);
        // A ticket is delivered once.
        HashPool::Result again;
        EXPECT_FALSE(pool.collect(tickets[0], 0ms, again));
    }
}

TEST(HashPool, AReadErrorFailsOnlyItsOwnJob) {
    HashPool pool(2, 4096);
    const uint64_t good = pool.submit(std::make_unique<StringReader>("fine"));
    const uint64_t bad = pool.submit(std::make_unique<StringReader>(std::string(10000, 'x'), true));
    const uint64_t after = pool.submit(std::make_unique<StringReader>("also fine"));
    EXPECT_FALSE(wait_for(pool, bad).ok);
    EXPECT_EQ(wait_for(pool, good).digest, sha256_hex("fine"));
    EXPECT_EQ(wait_for(pool, after).digest, sha256_hex("also fine"));
}

TEST(HashPool, CancelStopsRunningJobsAndDropsQueuedOnes) {
    std::atomic<int> reads{0}, closed{0};
    std::atomic<int> queued_reads{0}, queued_closed{0};
    {
        // With a single worker, held by the endless first job, the second can't leave the queue.
        HashPool pool(1, 4096);
        const uint64_t running = pool.submit(std::make_unique<EndlessReader>(reads, closed));
        pool.submit(std::make_unique<EndlessReader>(queued_reads, queued_closed));
        while (reads < 3) std::this_thread::yield();
        pool.cancel();
        EXPECT_EQ(queued_closed, 1);  // dropped at once, never read
        EXPECT_EQ(queued_reads, 0);
        // The running job stops at its next chunk and closes its reader.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (closed == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(closed, 1);
        // With the reader closed the count is final; the pause below gives a stray read time to
        // show.
        const int stopped_at = reads;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(reads, stopped_at);
        HashPool::Result r;
        EXPECT_FALSE(pool.collect(running, 0ms, r));
        EXPECT_EQ(pool.outstanding(), 0u);
        EXPECT_THROW(pool.submit(std::make_unique<StringReader>("late")), std::logic_error);
    }
}

TEST(HashPool, DestructionStopsWorkInProgress) {
    // Declared outside the block because the readers' destructors still write to them while the
    // pool is destroyed.
    std::atomic<int> reads{0}, closed{0};
    {
        HashPool pool(2, 4096);
        for (int i = 0; i < 4; ++i) pool.submit(std::make_unique<EndlessReader>(reads, closed));
        while (reads < 2) std::this_thread::yield();
    }
    // Two workers run at most two of the four jobs; the rest are dropped from the queue. The
    // destructor joins the workers, so all four closes are counted by now.
    EXPECT_EQ(closed, 4);
}

}  // namespace
}  // namespace orn
