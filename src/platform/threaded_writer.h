// A writer stage that runs the rest of its chain on the worker pool, so the
// caller (a network receive loop) keeps receiving while `next` inflates,
// hashes and writes the bytes already in.
//
// Bytes are copied into blocks of `block_size`; a full block goes to `next`
// as a task of this writer's TaskSequence, in order, in one call, and comes
// back for reuse (a Channel of free blocks), so a stream allocates at most
// `blocks` blocks however long it is. Memory stays bounded twice over: at
// most `blocks` blocks per writer, and every block leased from the run's
// MemoryBudget while it exists. A writer whose queue is empty always gets a
// block (so it makes progress whatever the others hold); beyond that,
// write() waits for its own queue to drain while the budget is spent, and
// full() says so beforehand.
//
// Failure: what `next` throws is kept, the queued blocks are dropped, and
// the next write() or finish() rethrows it (every later call too). Cancel:
// the destructor drops the queued blocks and waits only for the call of
// `next` under way.
//
// Thread: write(), full() and finish() come from one owner, a thread or a
// TaskSequence (one stage of a chain feeding the next). `next` is used by
// the pool only until finish() has returned; it must outlive this writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/channel.h"
#include "platform/memory_budget.h"
#include "platform/sequence_checker.h"
#include "platform/streams.h"
#include "platform/task_sequence.h"

namespace orn {

class ThreadedWriter : public Writer {
  public:
    // Large enough that a hand-over costs nothing next to inflating or
    // hashing the block, small enough that 8 transfers with two stages each
    // stay within a few MiB.
    static constexpr size_t kBlockSize = 256u << 10;
    static constexpr size_t kBlocks = 4;

    explicit ThreadedWriter(Writer& next, size_t block_size = kBlockSize, size_t blocks = kBlocks,
                            MemoryBudget& budget = MemoryBudget::shared());
    ~ThreadedWriter() override;
    ThreadedWriter(const ThreadedWriter&) = delete;
    ThreadedWriter& operator=(const ThreadedWriter&) = delete;

    // Rethrows a failure of `next`; std::system_error when the pool can
    // start no thread.
    void write(const void* data, uint64_t n) override;
    // True while n bytes do not fit the block being filled and handing it
    // over or getting the next one would wait. False after a failure, which
    // the next write() reports.
    bool full(uint64_t n) override;
    // Hands over the partly filled block and waits until `next` has had every
    // byte, then frees the blocks; rethrows a failure of `next`.
    void finish();
    // The owner is done with this writer (its last write has returned); the
    // next call may come from another owner, which then keeps it.
    void detach_owner() { owner_.detach(); }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
        MemoryBudget::Lease lease;
    };

    // A block to fill, leased from the budget, waiting for this writer's
    // queue to drain while the budget is spent.
    void start_block();
    void hand_over();

    Writer& next_;
    const size_t block_size_;
    MemoryBudget& budget_;
    SequenceChecker owner_;
    std::shared_ptr<Block> filling_;  // the owner's
    Channel<Block> free_;             // written blocks, back from the tasks
    TaskSequence tasks_;              // last: stopped before the rest goes
};

}  // namespace orn
