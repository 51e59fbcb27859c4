// Work driven by the clock rather than by requests (a server dropping the
// requests that are past their deadline): `task` runs every `period` on a
// thread of its own, the first time one period after construction, until
// stop() or the destructor, which wake the thread at once and wait for a
// call under way. Work handed over by an owner goes to a TaskSequence instead.
//
// An exception thrown by `task` stops the ticking and is kept for the owner:
// rethrow_failure() throws it on the owner's thread. Nothing ends the
// program. The public calls belong to the owner's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace orn {

class PeriodicTask {
  public:
    // std::system_error when no thread can be started.
    PeriodicTask(std::chrono::milliseconds period, std::function<void()> task);
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    // No call starts after this returns; idempotent.
    void stop();
    // Throws what `task` threw, once it has; does nothing otherwise.
    void rethrow_failure();

  private:
    void run();

    const std::chrono::milliseconds period_;
    const std::function<void()> task_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: started once everything above is ready
};

}  // namespace orn
