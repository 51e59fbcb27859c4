// A few worker threads that read Readers to their end and take the SHA-256
// of what they read, so that hashing large files uses every core while the
// caller's thread keeps the database and the user interface to itself.
//
// Ownership: the pool owns each Reader from submit() on and destroys it on
// a worker (or in cancel()/the destructor). Thread: submit, collect and
// cancel belong to one thread, the owner's; the workers only read and hash.
// Failure: a runtime_error from a Reader becomes a failed result; nothing
// thrown on a worker escapes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/streams.h"

namespace orn {

class HashPool {
  public:
    struct Result {
        bool ok = false;     // false: the reader failed (the file could not be read)
        std::string digest;  // 64 lowercase hex characters when ok
    };

    // Starts `threads` workers (at least one) that read in `chunk`-byte pieces.
    explicit HashPool(unsigned threads, uint32_t chunk = 0x40000);
    // Cancels what is left and joins the workers.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Queues `reader`; returns its ticket. Jobs start in submission order.
    uint64_t submit(std::unique_ptr<Reader> reader);
    // Waits up to `wait` for the job `ticket`. True with its result (once;
    // the ticket is forgotten then), false if it is still running.
    bool collect(uint64_t ticket, std::chrono::milliseconds wait, Result& result);
    // Jobs submitted and not yet collected.
    size_t outstanding() const { return outstanding_; }
    // Drops queued jobs and makes running ones stop at their next chunk;
    // their results are never delivered. The pool takes no work afterwards.
    void cancel();
    // Workers for this machine: one per core, at least 2 and at most 4.
    static unsigned default_threads();

  private:
    struct Job {
        uint64_t ticket;
        std::unique_ptr<Reader> reader;
    };
    void work();
    Result hash(Reader& reader, std::vector<uint8_t>& buffer) const;

    const uint32_t chunk_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable result_ready_;
    std::deque<Job> queue_;
    std::map<uint64_t, Result> done_;
    // Set once by cancel(); read by the workers between chunks without the lock.
    std::atomic<bool> stopping_{false};
    uint64_t next_ticket_ = 0;
    size_t outstanding_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace orn
