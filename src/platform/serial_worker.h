// One worker thread that runs tasks in the order they were queued, so that
// the owner's thread (a network receive loop) can hand off the unpacking,
// hashing and writing of one object after another and go on receiving.
//
// Memory stays bounded: every task carries a weight (the bytes it holds),
// and post() waits while the queued weight would exceed the limit; a task
// heavier than the limit alone is still taken once the queue is empty.
//
// Tasks must not throw: whatever they produce, failures included, they hand
// back through state of their own. A task that throws ends the program.
//
// Cancel: the destructor drops the tasks not started, waits for the one under
// way and joins the worker. Thread: post() and wait_idle() belong to one
// thread, the owner's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orn {

class SerialWorker {
  public:
    using Task = std::function<void()>;

    // std::system_error when no thread can be started.
    explicit SerialWorker(size_t max_weight);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(Task task, size_t weight = 0);
    // Returns once every task posted so far has run.
    void wait_idle();

  private:
    struct Entry {
        Task task;
        size_t weight;
    };
    void run();

    const size_t max_weight_;
    std::mutex mutex_;
    std::condition_variable to_worker_;
    std::condition_variable to_owner_;
    std::deque<Entry> queue_;
    size_t weight_ = 0;  // of the queued tasks and the one running
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;  // last: started once the rest exists
};

}  // namespace orn
