// Tasks run one after another, in the order posted, on the worker pool: the
// one way background work is handed off. A hand-off of bytes is a task that
// owns them, weighted by their size, so the queue is also the bounded
// channel towards a worker: post() waits while the queued weight would pass
// `max_weight` (a task heavier than the limit alone still goes once the
// queue is empty).
//
// Failure: an exception a task throws is kept; the tasks queued behind it
// are dropped, and post() and wait_idle() rethrow it from then on, on the
// owner's thread. Nothing thrown on a worker ends the program.
//
// Cancel: the destructor drops the tasks not started and waits for the one
// under way. Consecutive tasks may run on different threads of the pool but
// never at the same time, so state the tasks share needs no lock; a
// SequenceChecker in a task sees the sequence as its owner.
//
// Thread: post() and wait_idle() belong to the owner, which may itself be a
// task of another sequence (a stage feeding the next).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>

#include "platform/worker_pool.h"

namespace orn {

class TaskSequence {
  public:
    using Task = std::function<void()>;
    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

    explicit TaskSequence(size_t max_weight = kUnbounded, WorkerPool& pool = WorkerPool::shared());
    ~TaskSequence();
    TaskSequence(const TaskSequence&) = delete;
    TaskSequence& operator=(const TaskSequence&) = delete;

    // Rethrows the failure of an earlier task (this one is not queued then);
    // std::system_error when the pool can start no thread.
    void post(Task task, size_t weight = 0);
    // Returns once every task posted so far has run; rethrows a failure.
    void wait_idle();
    // Returns once post() of `weight` would not wait (or a task has failed).
    void wait_for_room(size_t weight);
    // Whether a task has failed (the next post() or wait_idle() throws).
    bool failed() const;
    // Whether every task posted so far has run.
    bool idle() const;
    // Whether post() of `weight` would wait now: for an owner that would
    // rather pause its source than block.
    bool would_wait(size_t weight) const;

  private:
    struct State;
    static void run_one(const std::shared_ptr<State>& state);

    // Shared with the job queued on the pool, which may outlive this object.
    std::shared_ptr<State> state_;
};

}  // namespace orn
