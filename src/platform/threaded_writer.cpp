#include "platform/threaded_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orn {

ThreadedWriter::ThreadedWriter(Writer& next, size_t block_size, size_t blocks)
    : next_(next),
      block_size_(std::max<size_t>(block_size, 1)),
      // One block being filled and one being written: fewer would serialise.
      blocks_(std::max<size_t>(blocks, 2)),
      worker_([this] { run(); }) {}

ThreadedWriter::~ThreadedWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        full_.clear();
    }
    to_worker_.notify_one();
    worker_.join();
}

void ThreadedWriter::write(const void* data, uint64_t n) {
    const char* p = static_cast<const char*>(data);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        throw_if_failed();
    }
    while (n > 0) {
        if (!filling_.bytes) {
            std::unique_lock<std::mutex> lock(mutex_);
            to_owner_.wait(lock,
                           [this] { return failure_ || !free_.empty() || allocated_ < blocks_; });
            throw_if_failed();
            if (!free_.empty()) {
                filling_ = std::move(free_.back());
                free_.pop_back();
            } else {
                filling_.bytes = std::make_unique_for_overwrite<char[]>(block_size_);
                ++allocated_;
            }
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, block_size_ - filling_.used));
        std::memcpy(filling_.bytes.get() + filling_.used, p, take);
        filling_.used += take;
        p += take;
        n -= take;
        if (filling_.used == block_size_) {
            std::unique_lock<std::mutex> lock(mutex_);
            throw_if_failed();
            hand_over(lock);
        }
    }
}

bool ThreadedWriter::full(uint64_t n) {
    if (filling_.bytes && block_size_ - filling_.used >= n) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return !failure_ && free_.empty() && allocated_ >= blocks_;
}

void ThreadedWriter::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    throw_if_failed();
    if (filling_.used > 0) {
        hand_over(lock);
    }
    to_owner_.wait(lock, [this] { return failure_ || (full_.empty() && !busy_); });
    throw_if_failed();
}

void ThreadedWriter::hand_over(std::unique_lock<std::mutex>&) {
    full_.push_back(std::move(filling_));
    filling_ = Block{};
    to_worker_.notify_one();
}

void ThreadedWriter::throw_if_failed() {
    if (failure_) std::rethrow_exception(failure_);
}

void ThreadedWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        to_worker_.wait(lock, [this] { return stop_ || !full_.empty(); });
        if (stop_) return;
        Block block = std::move(full_.front());
        full_.pop_front();
        busy_ = true;
        lock.unlock();
        std::exception_ptr error;
        try {
            next_.write(block.bytes.get(), block.used);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        block.used = 0;
        free_.push_back(std::move(block));
        if (error) {
            // Nothing after a failed write may reach `next`.
            failure_ = error;
            for (Block& b : full_) {
                b.used = 0;
                free_.push_back(std::move(b));
            }
            full_.clear();
        }
        to_owner_.notify_one();
    }
}

}  // namespace orn
