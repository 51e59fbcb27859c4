// Tasks handed to a few worker threads, their results handed back in the
// order the tasks were posted, whichever finished first. The owner's thread
// (the engine's) keeps its bookkeeping in step with work done elsewhere:
// it takes each result in turn and, for the next one, can wait or go on.
//
// Task n runs on worker n modulo the count and is told that number, so that
// state of its own per worker (an open folder, say) needs no lock; the tasks
// of one worker run in order. Each worker holds at most `max_queued` tasks;
// post() waits beyond. Tasks must not throw: failures are part of the
// result. The destructor drops the tasks not started and waits for those
// under way. Every call comes from the owner's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/serial_worker.h"

namespace orn {

template <class Result>
class OrderedWorkers {
  public:
    using Task = std::function<Result(size_t worker)>;

    // std::system_error when a thread cannot be started.
    OrderedWorkers(size_t threads, size_t max_queued) {
        for (size_t i = 0; i < threads; ++i)
            workers_.push_back(std::make_unique<SerialWorker>(max_queued));
    }
    ~OrderedWorkers() = default;
    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    size_t threads() const { return workers_.size(); }
    // Posted and not yet taken.
    size_t outstanding() const { return slots_.size(); }

    void post(Task task) {
        auto slot = std::make_shared<Slot>();
        slots_.push_back(slot);
        const size_t worker = posted_++ % workers_.size();
        workers_[worker]->post(
            [this, slot, worker, task = std::move(task)] {
                Result result = task(worker);
                std::lock_guard<std::mutex> lock(mutex_);
                slot->result = std::move(result);
                slot->done = true;
                done_.notify_all();
            },
            1);
    }

    // The result of the oldest task not yet taken: when `wait`, once it has
    // run; otherwise nullopt while it has not. std::logic_error when nothing
    // is outstanding.
    std::optional<Result> take(bool wait) {
        if (slots_.empty()) throw std::logic_error("OrderedWorkers: nothing to take");
        Slot& slot = *slots_.front();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!slot.done) {
            if (!wait) return std::nullopt;
            done_.wait(lock, [&] { return slot.done; });
        }
        Result result = std::move(slot.result);
        lock.unlock();
        slots_.pop_front();
        return result;
    }

    // Returns once every task posted so far has run.
    void wait_idle() {
        for (auto& worker : workers_) worker->wait_idle();
    }

  private:
    struct Slot {
        Result result{};
        bool done = false;  // under mutex_
    };

    std::mutex mutex_;
    std::condition_variable done_;
    // Shared with the task, which may outlive a slot dropped by the
    // destructor's ordering.
    std::deque<std::shared_ptr<Slot>> slots_;
    size_t posted_ = 0;
    std::vector<std::unique_ptr<SerialWorker>> workers_;  // last: stopped first
};

}  // namespace orn
