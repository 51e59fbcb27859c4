/*
 * Jobs pass from a queue to worker threads, and digests come back through a map keyed by ticket,
 * so they can be collected in another order than submitted. One mutex guards both containers, and
 * each direction has its own condition variable. Reading and hashing run with the mutex released.
 */
#include "platform/hash_pool.h"

#include <algorithm>
#include <stdexcept>

namespace orn {

HashPool::HashPool(unsigned threads, uint32_t chunk) : chunk_(chunk) {
    threads = std::max(1u, threads);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
    cancel();
    for (std::thread& t : workers_) t.join();
}

unsigned HashPool::default_threads() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 2,
    // and 16 into 4.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

uint64_t HashPool::submit(std::unique_ptr<Reader> reader) {
    uint64_t ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("HashPool: submit after cancel");
        ticket = next_ticket_++;
        queue_.push_back(Job{ticket, std::move(reader)});
    }
    // Not under the mutex: the workers never touch this count, only the owner's calls do.
    ++outstanding_;
    work_ready_.notify_one();
    return ticket;
}

bool HashPool::collect(uint64_t ticket, std::chrono::milliseconds wait, Result& result) {
    std::unique_lock lock(mutex_);
    const bool done = result_ready_.wait_for(lock, wait, [&] { return done_.count(ticket) != 0; });
    if (!done) return false;
    auto it = done_.find(ticket);
    result = std::move(it->second);
    done_.erase(it);
    --outstanding_;
    return true;
}

void HashPool::cancel() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        done_.clear();
    }
    outstanding_ = 0;
    work_ready_.notify_all();
    // The dropped readers close here, outside the lock.
}

void HashPool::work() {
    std::vector<uint8_t> buffer(chunk_);
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Result result = hash(*job.reader, buffer);
        // Closed before the result is published, so once collect() delivers it the reader is gone.
        job.reader.reset();
        lock.lock();
        // cancel() may have emptied done_ meanwhile, and the empty result of a stopped hash() must
        // not pass for a read failure.
        if (stopping_) return;
        done_.emplace(job.ticket, std::move(result));
        result_ready_.notify_all();
    }
}

HashPool::Result HashPool::hash(Reader& reader, std::vector<uint8_t>& buffer) const {
    NullWriter sink;
    Sha256Writer hasher(sink);
    try {
        while (const uint32_t n = reader.read(buffer.data(), chunk_)) {
            hasher.write(buffer.data(), n);
            // Relaxed is enough: the flag only ends the loop early, and work() checks it again
            // under the mutex.
            if (stopping_.load(std::memory_order_relaxed)) return {};
        }
    } catch (const std::runtime_error&) {
        return {};
    }
    return {true, hasher.hex_digest()};
}

}  // namespace orn
