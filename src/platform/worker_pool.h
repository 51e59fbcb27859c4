// The process's one pool of worker threads. Background work never starts a
// thread of its own: it runs as tasks of a TaskSequence (task_sequence.h) on
// this pool, and comes back through OrderedResults or a Channel.
//
// At most `max_running` tasks run at a time; threads are started as work
// arrives and stay for later work. A task that waits for another task
// (a full hand-off, an empty channel) says so with a BlockingScope: while it
// waits it does not count as running, and the pool may start another thread
// so that the work it waits for can run. Without that, a few tasks waiting
// on each other's successors could hold every slot.
//
// Jobs reach the pool only through TaskSequence, which catches what a task
// throws; a job itself never throws.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orn {

class WorkerPool {
  public:
    // Threads in all, running or waiting: far beyond what any run needs, it
    // only turns a runaway into an error instead of exhausting the process.
    static constexpr size_t kMaxThreads = 64;

    explicit WorkerPool(size_t max_running);
    // Drops the jobs not started and joins the threads, after the jobs under
    // way have ended. Every sequence on the pool must be gone by then.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool shared by the whole process, made on first use with
    // default_max_running(). It lives until the process ends.
    static WorkerPool& shared();
    // One per core, at least 4 (removals and stats wait on the disk more than
    // they compute) and at most 16.
    static size_t default_max_running();
    // The machine's cores, at least 1.
    static size_t cores();

    size_t max_running() const { return max_running_; }
    // Threads started so far.
    size_t threads() const;

    // Marks the calling thread, while it exists, as waiting on other tasks.
    // Does nothing on a thread that is not one of a pool's workers.
    class BlockingScope {
      public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

      private:
        WorkerPool* pool_;
    };

  private:
    friend class TaskSequence;
    using Job = std::function<void()>;

    // std::system_error when no thread exists and none can be started.
    void post(Job job);
    void work();
    // Lock held: wakes or starts a thread when a queued job may run now.
    void dispatch(std::unique_lock<std::mutex>& lock);

    const size_t max_running_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    size_t running_ = 0;  // jobs under way and not in a BlockingScope
    size_t idle_ = 0;     // threads not running a job
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orn
