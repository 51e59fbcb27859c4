/*
 * Counts leased bytes in atomics, without a lock: taking adds to the total, releasing a lease
 * subtracts the same amount, and the peak only rises.
 */
#include "platform/memory_budget.h"

namespace orn {

MemoryBudget& MemoryBudget::shared() {
    static MemoryBudget budget(kDefaultBytes);
    return budget;
}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Gives back the bytes held so far; overwriting them first would leave them counted for
        // good.
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Lease::release() {
    if (!budget_) return;
    budget_->in_use_.fetch_sub(bytes_, std::memory_order_relaxed);
    budget_ = nullptr;
}

MemoryBudget::Lease MemoryBudget::take(size_t bytes) {
    size_t now = in_use_.load(std::memory_order_relaxed);
    // A failed exchange reloads now, so the limit is checked again. With limit 100 and 90 in use,
    // 10 fits and 11 gives an empty lease.
    do {
        if (now + bytes > limit_) return Lease();
    } while (!in_use_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    note_peak(now + bytes);
    return Lease(*this, bytes);
}

MemoryBudget::Lease MemoryBudget::take_anyway(size_t bytes) {
    note_peak(in_use_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    return Lease(*this, bytes);
}

void MemoryBudget::note_peak(size_t now) {
    size_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace orn
