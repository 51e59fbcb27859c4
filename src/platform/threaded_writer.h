// A writer stage that runs the rest of its chain on a worker thread of its
// own, so the caller (a network receive loop) keeps receiving while `next`
// inflates, hashes and writes the bytes already in.
//
// Bytes are copied into blocks of `block_size`; a full block goes to the
// worker through a queue of at most `blocks` blocks, so memory stays bounded:
// write() waits while the worker is that far behind. The worker writes each
// block to `next` in order, in one call.
//
// Failure: what `next` throws on the worker is kept, the queued blocks are
// dropped, and the next write() or finish() rethrows it (every later call
// too). Cancel: the destructor drops the queued blocks, waits only for the
// call of `next` under way, and joins the worker.
//
// Thread: write() and finish() come from one thread, the owner's. `next` is
// used by the worker only; the owner may use it again once finish() has
// returned (without throwing or with) and before the next write(). `next`
// must outlive this writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/streams.h"

namespace orn {

class ThreadedWriter : public Writer {
  public:
    static constexpr size_t kBlockSize = 1u << 20;
    static constexpr size_t kBlocks = 4;

    // std::system_error when no thread can be started.
    explicit ThreadedWriter(Writer& next, size_t block_size = kBlockSize, size_t blocks = kBlocks);
    ~ThreadedWriter() override;
    ThreadedWriter(const ThreadedWriter&) = delete;
    ThreadedWriter& operator=(const ThreadedWriter&) = delete;

    // Rethrows a failure of `next`.
    void write(const void* data, uint64_t n) override;
    // True while n bytes do not fit the block being filled and every other
    // block is still queued or being written. False after a failure, which
    // the next write() reports.
    bool full(uint64_t n) override;
    // Hands over the partly filled block and waits until `next` has had every
    // byte; rethrows a failure of `next`.
    void finish();

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
    };

    void run();
    // Queues the block being filled and takes a free one; lock held.
    void hand_over(std::unique_lock<std::mutex>& lock);
    void throw_if_failed();  // lock held

    Writer& next_;
    const size_t block_size_;
    const size_t blocks_;

    std::mutex mutex_;
    std::condition_variable to_worker_;
    std::condition_variable to_owner_;
    std::deque<Block> full_;      // for the worker, oldest first
    std::vector<Block> free_;     // written blocks for reuse
    size_t allocated_ = 0;        // blocks in existence, at most blocks_
    bool busy_ = false;           // the worker is inside next_.write()
    bool stop_ = false;           // the destructor runs
    std::exception_ptr failure_;  // what next_ threw

    Block filling_;       // the owner's; not under the lock
    std::thread worker_;  // last: started once the rest exists
};

}  // namespace orn
