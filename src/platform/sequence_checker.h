// Asserts that an object is used from one owner only: one thread, or one
// TaskSequence whose tasks may run on different threads but never at once.
// The Controller, the database connection and the installation tree belong
// to the engine's thread; a tree made for a worker belongs to its sequence.
//
// The owner is whoever uses the object first, or first after detach() (an
// object built on one thread and handed to another). Checks run in builds
// with ZYT_SEQUENCE_CHECKS (the sanitizer builds and debug builds); a
// violation prints what was misused and aborts, as an assert does.
#pragma once

#include <atomic>

namespace orn {

class SequenceChecker {
  public:
    SequenceChecker() = default;
    SequenceChecker(const SequenceChecker&) : SequenceChecker() {}
    SequenceChecker& operator=(const SequenceChecker&) { return *this; }

    // Whether the caller is the owner; binds the owner on first use.
    bool on_owner() const;
    // Forgets the owner; the next use binds a new one.
    void detach() { owner_.store(nullptr, std::memory_order_relaxed); }
    // Aborts naming `what` when the caller is not the owner.
    void check(const char* what) const;

    // Set by TaskSequence around each of its tasks.
    class Scope {
      public:
        explicit Scope(const void* sequence);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        const void* previous_;
    };

#ifdef ZYT_SEQUENCE_CHECKS
    static constexpr bool kEnabled = true;
#else
    static constexpr bool kEnabled = false;
#endif

  private:
    mutable std::atomic<const void*> owner_{nullptr};
};

}  // namespace orn

// Checks that the caller owns `checker`, in builds that check.
#define ZYT_CHECK_SEQUENCE(checker, what)                                      \
    do {                                                                       \
        if constexpr (::orn::SequenceChecker::kEnabled) (checker).check(what); \
    } while (0)
