// One memory budget shared by every request body being received, so many
// connections each holding part of a large body cannot exhaust the server's
// memory between them. A request takes a Share of it as its body grows (or
// all at once, from its Content-Length) and gives it back when the Share
// ends, whichever way the request ends.
//
// Threads: take and give back from any thread; one Share belongs to one
// request at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace orn::Server {

class BodyBudget {
  public:
    explicit BodyBudget(uint64_t limit) : limit_(limit) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    uint64_t limit() const { return limit_; }
    // Bytes held by all shares now.
    uint64_t in_use() const { return used_.load(); }

    // Bytes of the budget held for one body; handed back on destruction.
    class Share {
      public:
        explicit Share(BodyBudget& budget) : budget_(&budget) {}
        ~Share() { release(); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Holds at least `total` bytes; false (holding what it held) when the
        // budget cannot spare the difference.
        bool hold(uint64_t total);
        void release();
        uint64_t held() const { return held_; }

      private:
        BodyBudget* budget_;
        uint64_t held_ = 0;
    };

  private:
    bool take(uint64_t n);
    void give_back(uint64_t n) { used_ -= n; }

    const uint64_t limit_;
    std::atomic<uint64_t> used_{0};
};

}  // namespace orn::Server
