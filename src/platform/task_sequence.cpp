#include "platform/task_sequence.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/sequence_checker.h"

namespace orn {

namespace {
// Waits on `cv` until `ready`, letting the pool use this thread's slot
// meanwhile when the caller is one of its workers.
template <class Ready>
void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    if (ready()) return;
    WorkerPool::BlockingScope blocking;
    cv.wait(lock, ready);
}
}  // namespace

struct TaskSequence::State {
    struct Entry {
        Task task;
        size_t weight;
    };

    State(WorkerPool& p, size_t max) : pool(p), max_weight(max) {}

    WorkerPool& pool;
    const size_t max_weight;
    std::mutex mutex;
    std::condition_variable to_owner;
    std::deque<Entry> queue;
    size_t weight = 0;       // of the queued tasks and the one running
    bool scheduled = false;  // a job of this sequence is queued on the pool or running
    bool running = false;    // a task is under way
    bool dropped = false;    // the owner has gone
    std::exception_ptr failure;
};

TaskSequence::TaskSequence(size_t max_weight, WorkerPool& pool)
    : state_(std::make_shared<State>(pool, max_weight)) {}

TaskSequence::~TaskSequence() {
    std::deque<State::Entry> dropped;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->dropped = true;
        dropped.swap(state_->queue);
        for (const State::Entry& e : dropped) state_->weight -= e.weight;
        wait_until(state_->to_owner, lock, [this] { return !state_->running; });
    }
    // The dropped tasks' captures go here, outside the lock.
}

void TaskSequence::post(Task task, size_t weight) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    wait_until(s.to_owner, lock,
               [&] { return s.failure || s.weight == 0 || s.weight + weight <= s.max_weight; });
    if (s.failure) std::rethrow_exception(s.failure);
    s.queue.push_back({std::move(task), weight});
    s.weight += weight;
    if (s.scheduled) return;
    try {
        s.pool.post([state = state_] { run_one(state); });
    } catch (...) {
        s.weight -= weight;
        s.queue.pop_back();
        throw;
    }
    s.scheduled = true;
}

void TaskSequence::wait_idle() {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    wait_until(s.to_owner, lock, [&] { return s.queue.empty() && !s.running; });
    if (s.failure) std::rethrow_exception(s.failure);
}

void TaskSequence::wait_for_room(size_t weight) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    wait_until(s.to_owner, lock,
               [&] { return s.failure || s.weight == 0 || s.weight + weight <= s.max_weight; });
}

bool TaskSequence::failed() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<bool>(state_->failure);
}

bool TaskSequence::idle() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue.empty() && !state_->running;
}

bool TaskSequence::would_wait(size_t weight) const {
    const State& s = *state_;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !s.failure && s.weight != 0 && s.weight + weight > s.max_weight;
}

void TaskSequence::run_one(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.dropped || s.queue.empty()) {
        s.scheduled = false;
        s.to_owner.notify_all();
        return;
    }
    State::Entry entry = std::move(s.queue.front());
    s.queue.pop_front();
    s.running = true;
    lock.unlock();
    std::exception_ptr error;
    {
        SequenceChecker::Scope scope(state.get());
        try {
            entry.task();
        } catch (...) {
            error = std::current_exception();
        }
        // The task's captures (its bytes) go before the weight is given back.
        entry.task = nullptr;
    }
    lock.lock();
    s.running = false;
    s.weight -= entry.weight;
    std::deque<State::Entry> dropped;
    if (error && !s.failure) {
        // Nothing behind a failed task may run: it may depend on it.
        s.failure = error;
        dropped.swap(s.queue);
        for (const State::Entry& e : dropped) s.weight -= e.weight;
    }
    s.scheduled = !s.dropped && !s.queue.empty();
    if (s.scheduled) {
        try {
            // One task per job: sequences sharing the pool take turns.
            s.pool.post([state] { run_one(state); });
        } catch (...) {
            // The pool throws only when it has no thread at all, which cannot
            // be while this one runs; still, the owner must not wait forever.
            if (!s.failure) s.failure = std::current_exception();
            for (State::Entry& e : s.queue) {
                s.weight -= e.weight;
                dropped.push_back(std::move(e));
            }
            s.queue.clear();
            s.scheduled = false;
        }
    }
    s.to_owner.notify_all();
    lock.unlock();
}

}  // namespace orn
