#include "platform/threaded_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orn {

ThreadedWriter::ThreadedWriter(Writer& next, size_t block_size, size_t blocks, MemoryBudget& budget)
    : next_(next),
      block_size_(std::max<size_t>(block_size, 1)),
      budget_(budget),
      free_(std::max<size_t>(blocks, 2)),
      // One block being filled and one being written at least: fewer would
      // serialise. A block handed over may be the last of `blocks`; the next
      // one is started only once one of them is written.
      tasks_(std::max<size_t>(blocks, 2) * block_size_) {}

ThreadedWriter::~ThreadedWriter() = default;

void ThreadedWriter::start_block() {
    tasks_.wait_for_room(block_size_);
    if (tasks_.failed()) tasks_.wait_idle();
    if (std::optional<Block> reused = free_.try_pop()) {
        filling_ = std::make_shared<Block>(std::move(*reused));
        filling_->used = 0;
        return;
    }
    MemoryBudget::Lease lease = budget_.take(block_size_);
    if (!lease) {
        // The others hold the budget: go on with this writer's own block once
        // its queue has drained, so it never waits on theirs.
        tasks_.wait_idle();
        if (std::optional<Block> reused = free_.try_pop()) {
            filling_ = std::make_shared<Block>(std::move(*reused));
            filling_->used = 0;
            return;
        }
        lease = budget_.take_anyway(block_size_);
    }
    filling_ = std::make_shared<Block>();
    filling_->bytes = std::make_unique_for_overwrite<char[]>(block_size_);
    filling_->lease = std::move(lease);
}

void ThreadedWriter::hand_over() {
    std::shared_ptr<Block> block = std::move(filling_);
    filling_.reset();
    tasks_.post(
        [this, block] {
            next_.write(block->bytes.get(), block->used);
            // Back for the next bytes; a block of a failed write is dropped
            // with its task.
            free_.push(std::move(*block));
        },
        block_size_);
}

void ThreadedWriter::write(const void* data, uint64_t n) {
    ZYT_CHECK_SEQUENCE(owner_, "ThreadedWriter");
    if (tasks_.failed()) tasks_.wait_idle();
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (!filling_) start_block();
        Block& block = *filling_;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, block_size_ - block.used));
        std::memcpy(block.bytes.get() + block.used, p, take);
        block.used += take;
        p += take;
        n -= take;
        if (block.used == block_size_) hand_over();
    }
}

bool ThreadedWriter::full(uint64_t n) {
    ZYT_CHECK_SEQUENCE(owner_, "ThreadedWriter");
    if (filling_ && block_size_ - filling_->used >= n) return false;
    if (tasks_.failed()) return false;
    // Handing the block over, then starting the next one.
    if (tasks_.would_wait(filling_ ? 2 * block_size_ : block_size_)) return true;
    // The next block: one written already, one within the budget, or this
    // writer's own once idle.
    if (free_.has_items() || budget_.in_use() + block_size_ <= budget_.limit()) return false;
    return filling_ || !tasks_.idle();
}

void ThreadedWriter::finish() {
    ZYT_CHECK_SEQUENCE(owner_, "ThreadedWriter");
    if (filling_ && filling_->used > 0) hand_over();
    filling_.reset();
    tasks_.wait_idle();
    // The stream is done: its blocks go back to the budget.
    while (free_.try_pop()) {
    }
}

}  // namespace orn
