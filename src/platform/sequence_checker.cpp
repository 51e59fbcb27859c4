/*
 * Tells owners apart by address: the running sequence's when a Scope has set one, else the
 * thread's own token.
 */
#include "platform/sequence_checker.h"

#include <cstdio>
#include <cstdlib>

namespace orn {

namespace {
thread_local const void* current_sequence = nullptr;
// Only its address matters, which differs between living threads.
thread_local const char thread_token = 0;

const void* current_owner() {
    return current_sequence ? current_sequence : &thread_token;
}
}  // namespace

bool SequenceChecker::on_owner() const {
    const void* me = current_owner();
    const void* expected = nullptr;
    // Binds an unowned checker; otherwise the exchange fails and leaves the present owner in
    // `expected`.
    if (owner_.compare_exchange_strong(expected, me, std::memory_order_relaxed)) return true;
    return expected == me;
}

void SequenceChecker::check(const char* what) const {
    if (on_owner()) return;
    std::fprintf(stderr, "%s used from a thread other than its owner's\n", what);
    std::fflush(stderr);
    std::abort();
}

SequenceChecker::Scope::Scope(const void* sequence) : previous_(current_sequence) {
    current_sequence = sequence;
}

// Restoring the previous value lets scopes nest.
SequenceChecker::Scope::~Scope() {
    current_sequence = previous_;
}

}  // namespace orn
