/*
 * Claims bytes from a shared counter by compare-and-swap, so concurrent claims cannot together
 * pass the limit.
 */
#include "body_budget.h"

namespace orn::Server {

bool BodyBudget::take(uint64_t n) {
    uint64_t used = used_.load();
    do {
        // Subtracting avoids overflow: with limit 1000 and 600 used, 401 is refused because 600 >
        // 599.
        if (n > limit_ || used > limit_ - n) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

bool BodyBudget::Share::hold(uint64_t total) {
    if (total <= held_) {
        return true;
    }
    if (!budget_->take(total - held_)) {
        return false;
    }
    held_ = total;
    return true;
}

void BodyBudget::Share::release() {
    budget_->give_back(held_);
    held_ = 0;
}

}  // namespace orn::Server
