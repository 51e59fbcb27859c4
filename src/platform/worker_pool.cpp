#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orn {

namespace {
thread_local WorkerPool* current_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(size_t max_running) : max_running_(std::max<size_t>(max_running, 1)) {}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (std::thread& t : threads) t.join();
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: a thread still waiting for work when the process ends
    // must not meet a pool that is gone.
    static WorkerPool* const pool = new WorkerPool(default_max_running());
    return *pool;
}

size_t WorkerPool::default_max_running() {
    return std::clamp<size_t>(cores(), 4, 16);
}

size_t WorkerPool::cores() {
    return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

size_t WorkerPool::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void WorkerPool::post(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    try {
        dispatch(lock);
    } catch (...) {
        queue_.pop_back();
        throw;
    }
}

void WorkerPool::dispatch(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return;
    // A thread more only while the queue outnumbers the idle ones and the
    // cap leaves room: threads blocked in a scope count neither way.
    if (queue_.size() > idle_ && running_ + idle_ < max_running_ && threads_.size() < kMaxThreads) {
        try {
            threads_.emplace_back([this] { work(); });
            ++idle_;
        } catch (const std::system_error&) {
            // The threads there are take the job in turn; with none, nothing would.
            if (threads_.empty()) throw;
        }
    }
    if (idle_ > 0) ready_.notify_one();
}

void WorkerPool::work() {
    current_pool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stop_ || (!queue_.empty() && running_ < max_running_); });
        if (stop_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        ++running_;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --running_;
        ++idle_;
    }
}

WorkerPool::BlockingScope::BlockingScope() : pool_(current_pool) {
    if (!pool_) return;
    std::unique_lock<std::mutex> lock(pool_->mutex_);
    --pool_->running_;
    try {
        pool_->dispatch(lock);
    } catch (const std::system_error&) {
        // This thread goes on waiting; the work it waits for runs when a
        // slot frees, as it would have without the scope.
    }
}

WorkerPool::BlockingScope::~BlockingScope() {
    if (!pool_) return;
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    ++pool_->running_;
}

}  // namespace orn
