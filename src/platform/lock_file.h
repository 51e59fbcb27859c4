// The run lock: one exclusive lock file that serialises whole runs of the
// updater ("--lockname"). Any thread.
#pragma once

#include "platform/os_error.h"
#include "platform/path.h"

namespace orn {

// Takes an exclusive lock on the file at `path` (created when missing) and
// holds it until this process ends; there is no way to release it earlier.
// Returns false when another process (or an earlier call of this process)
// holds it, unless always_throw. OSError "Can't create lock file <path>" for
// every other failure, and for "held" with always_throw.
//
// On POSIX the lock is flock() on a descriptor kept open for the life of the
// process, and the file itself stays behind when the process ends: deleting
// a locked name would let the next taker lock a new file while a waiter
// still locks the old one, and two processes would hold "the" lock at once.
// (A Windows backend gets delete-on-close from the OS instead.)
bool open_lock_file(const PathString& path, bool always_throw);

}  // namespace orn
