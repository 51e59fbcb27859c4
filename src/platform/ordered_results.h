// Tasks spread over a few lanes of the worker pool, their results handed
// back in the order the tasks were posted, whichever finished first. The
// owner keeps its bookkeeping in step with work done elsewhere: it takes
// each result in turn and, for the next one, can wait or go on.
//
// Task n runs in lane n modulo the count and is told that number, so state
// of its own per lane (an open folder, say) needs no lock; the tasks of one
// lane run in order (a TaskSequence each). Each lane holds at most
// `max_queued` weight (one per task unless posted with another); posting
// waits beyond.
//
// Failure: what a task throws is its result: take() rethrows it, in its
// turn, on the owner's thread; the tasks after it still run. The destructor
// drops the tasks not started and waits for those under way. Every call
// comes from the owner's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/task_sequence.h"
#include "platform/worker_pool.h"

namespace orn {

template <class Result>
class OrderedResults {
  public:
    using Task = std::function<Result(size_t lane)>;

    OrderedResults(size_t lanes, size_t max_queued, WorkerPool& pool = WorkerPool::shared()) {
        if (lanes == 0) lanes = 1;
        failures_.resize(lanes);
        for (size_t i = 0; i < lanes; ++i)
            lanes_.push_back(std::make_unique<TaskSequence>(max_queued, pool));
    }
    ~OrderedResults() = default;
    OrderedResults(const OrderedResults&) = delete;
    OrderedResults& operator=(const OrderedResults&) = delete;

    size_t lanes() const { return lanes_.size(); }
    // Posted and not yet taken.
    size_t outstanding() const { return slots_.size(); }

    // std::system_error when the pool can start no thread.
    void post(Task task) { post_to(posted_ % lanes_.size(), std::move(task), 1); }

    // As post(), in a lane of the caller's choice, weighing `weight` against
    // the lane's `max_queued`. Results still come back in posting order.
    void post_to(size_t lane, Task task, size_t weight) {
        auto slot = std::make_shared<Slot>();
        lane %= lanes_.size();
        lanes_[lane]->post(
            [this, slot, lane, task = std::move(task)] {
                std::optional<Result> result;
                std::exception_ptr error = lane_failure(lane);
                if (!error) {
                    try {
                        result.emplace(task(lane));
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                std::lock_guard<std::mutex> lock(mutex_);
                slot->result = std::move(result);
                slot->error = error;
                slot->done = true;
                done_.notify_all();
            },
            weight);
        ++posted_;
        slots_.push_back(std::move(slot));
    }
    // Work with no result of its own, run in `lane` in order with its other
    // tasks: the first parts of a task whose input arrives in pieces. What
    // it throws becomes the result of every task of that lane after it.
    void run_in(size_t lane, std::function<void()> part, size_t weight) {
        lane %= lanes_.size();
        lanes_[lane]->post(
            [this, lane, part = std::move(part)] {
                if (lane_failure(lane)) return;
                try {
                    part();
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    failures_[lane] = std::current_exception();
                }
            },
            weight);
    }

    // The result of the oldest task not yet taken: when `wait`, once it has
    // run; otherwise nullopt while it has not. Rethrows what the task threw.
    // std::logic_error when nothing is outstanding.
    std::optional<Result> take(bool wait) {
        if (wait) return take_within(nullptr);
        const auto none = std::chrono::milliseconds(0);
        return take_within(&none);
    }
    // As take(), waiting at most `limit`.
    std::optional<Result> take_for(std::chrono::milliseconds limit) { return take_within(&limit); }

    // Returns once every task posted so far has run.
    void wait_idle() {
        for (auto& lane : lanes_) lane->wait_idle();
    }

  private:
    struct Slot {
        std::optional<Result> result;  // under mutex_ until done
        std::exception_ptr error;
        bool done = false;
    };

    std::exception_ptr lane_failure(size_t lane) {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_[lane];
    }

    std::optional<Result> take_within(const std::chrono::milliseconds* limit) {
        if (slots_.empty()) throw std::logic_error("OrderedResults: nothing to take");
        Slot& slot = *slots_.front();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!slot.done) {
            if (limit && limit->count() <= 0) return std::nullopt;
            WorkerPool::BlockingScope blocking;
            auto done = [&] { return slot.done; };
            if (limit) {
                if (!done_.wait_for(lock, *limit, done)) return std::nullopt;
            } else {
                done_.wait(lock, done);
            }
        }
        std::optional<Result> result = std::move(slot.result);
        const std::exception_ptr error = slot.error;
        lock.unlock();
        slots_.pop_front();
        if (error) std::rethrow_exception(error);
        return result;
    }

    std::mutex mutex_;
    std::condition_variable done_;
    // Shared with the task, which may outlive a slot the destructor drops.
    std::deque<std::shared_ptr<Slot>> slots_;
    size_t posted_ = 0;
    std::vector<std::exception_ptr> failures_;          // of run_in() parts, per lane; under mutex_
    std::vector<std::unique_ptr<TaskSequence>> lanes_;  // last: stopped first
};

}  // namespace orn
