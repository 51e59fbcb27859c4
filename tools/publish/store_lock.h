// StoreLock: one publication at a time per store.
//
// Two publications that read the same catalogue and each write it back with
// their own version added would lose one of them. The lock is flock() on
// "<store>/.lock", created when missing and left in place (deleting it would
// let a later run lock a new file while a waiter still holds the old one).
// Other publishers wait for it; readers of the store never take it.
//
// The lock is held from construction to destruction; the OS drops it when
// the process ends, however it ends. Single-threaded.
#pragma once

#include <functional>
#include <string>

#include "platform/path.h"
#include "platform/unique_fd.h"

namespace orn::Publish {

class StoreLock {
  public:
    // Creates the store folder if needed and takes the lock. When another
    // process holds it, calls `waiting` once with a line for the user and
    // then blocks until the lock is free. OSError (errno) when the lock file
    // cannot be created or locked.
    StoreLock(const PathString& store, const std::function<void(const std::string&)>& waiting);

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // "<store>/.lock"
    static PathString lock_path(const PathString& store);

  private:
    UniqueFd fd_;
};

}  // namespace orn::Publish
