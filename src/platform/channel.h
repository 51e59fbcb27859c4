// A bounded stream of items from a producer (a task on the worker pool) to
// the owner, with back-pressure: the producer waits while `capacity` items
// are untaken. The producer ends the stream with close(), passing the
// failure that ended it, if any; the owner gets every item pushed before it
// and then the failure, rethrown on its own thread. An owner that stops
// early calls cancel(): the producer's next push() answers false, and it
// should give up then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/worker_pool.h"

namespace orn {

template <class T>
class Channel {
  public:
    explicit Channel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Producer. Waits while the channel is full; false once the owner has
    // cancelled (the item is dropped).
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto room = [this] { return cancelled_ || items_.size() < capacity_; };
        if (!room()) {
            WorkerPool::BlockingScope blocking;
            room_.wait(lock, room);
        }
        if (cancelled_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    // Producer: the end of the stream, with what ended it early if anything.
    void close(std::exception_ptr error = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        error_ = error;
        ready_.notify_one();
    }

    // Owner: the next item, waiting for it; nullopt at the end or once
    // cancelled. Rethrows the producer's failure after the items before it.
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return closed_ || cancelled_ || !items_.empty(); };
        if (!ready()) {
            WorkerPool::BlockingScope blocking;
            ready_.wait(lock, ready);
        }
        if (items_.empty()) {
            if (error_ && !cancelled_) std::rethrow_exception(error_);
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }
    // Owner: the next item if one is there, without waiting.
    std::optional<T> try_pop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }
    // Whether an item is waiting to be taken.
    bool has_items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !items_.empty();
    }
    // Owner: stops the producer at its next push; drops what is queued.
    void cancel() {
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
            dropped.swap(items_);
        }
        room_.notify_all();
    }

  private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;  // to the owner
    std::condition_variable room_;   // to the producer
    std::deque<T> items_;
    bool closed_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
};

}  // namespace orn
