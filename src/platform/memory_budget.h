// One budget for the bytes a run holds in flight between threads (blocks
// handed to unpacking and writing workers), so that the sum stays bounded
// however many transfers run at once; each part still bounds itself too.
//
// A Lease holds bytes of the budget and gives them back when destroyed.
// take() succeeds only within the budget; a part that must go on to make
// progress at all (its first block) uses take_anyway(), which may overdraw:
// the overdraw is bounded by the parts in flight, one block each.
#pragma once

#include <atomic>
#include <cstddef>

namespace orn {

class MemoryBudget {
  public:
    // In-flight bytes of a whole run: 8 transfers with two stages each keep
    // their blocks moving (4 of 256 KiB per stage), and the run stays far
    // below a game's own needs.
    static constexpr size_t kDefaultBytes = size_t{8} << 20;

    explicit MemoryBudget(size_t bytes) : limit_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The process's budget, made on first use with kDefaultBytes.
    static MemoryBudget& shared();

    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }
        void release();

      private:
        friend class MemoryBudget;
        Lease(MemoryBudget& budget, size_t bytes) : budget_(&budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // A lease of `bytes` if they fit the budget; an empty one otherwise.
    Lease take(size_t bytes);
    // A lease of `bytes` whether or not they fit.
    Lease take_anyway(size_t bytes);

    size_t limit() const { return limit_; }
    size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
    // The most ever held at once.
    size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  private:
    void note_peak(size_t now);

    const size_t limit_;
    std::atomic<size_t> in_use_{0};
    std::atomic<size_t> peak_{0};
};

}  // namespace orn
