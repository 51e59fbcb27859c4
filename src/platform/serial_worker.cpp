/*
 * Passes tasks from the owner to one worker through a queue under one mutex, with a condition
 * variable for each direction. A task's weight counts from post() until it has run and been
 * destroyed, so the limit covers the running task too.
 */
#include "platform/serial_worker.h"

#include <utility>

namespace orn {

SerialWorker::SerialWorker(size_t max_weight)
    : max_weight_(max_weight), worker_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    to_worker_.notify_one();
    worker_.join();
}

void SerialWorker::post(Task task, size_t weight) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        to_owner_.wait(lock, [&] { return weight_ == 0 || weight_ + weight <= max_weight_; });
        queue_.push_back({std::move(task), weight});
        weight_ += weight;
    }
    to_worker_.notify_one();
}

void SerialWorker::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    to_owner_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SerialWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        to_worker_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Unlocked so that post() can queue more while the task runs; busy_ meanwhile keeps
        // wait_idle() waiting even if the queue is empty.
        lock.unlock();
        entry.task();
        // The task's captures (its bytes) go before the weight is given back.
        entry.task = nullptr;
        lock.lock();
        busy_ = false;
        weight_ -= entry.weight;
        to_owner_.notify_all();
    }
}

}  // namespace orn
