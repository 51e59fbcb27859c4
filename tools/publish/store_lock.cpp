/*
 * Takes an exclusive flock on a file inside the store, first without blocking, so that the
 * callback runs only when there is really something to wait for. The descriptor stays in the
 * object, and the lock lasts as long as it does.
 */
#include "store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/os_error.h"

namespace orn::Publish {

namespace {

// flock until it succeeds or fails for a reason other than a signal.
int lock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    // Returns the errno value itself, which lets the caller tell a held lock (EWOULDBLOCK) from a
    // real error.
    return rc == 0 ? 0 : errno;
}

}  // namespace

PathString StoreLock::lock_path(const PathString& store) {
    return join_path(store, to_native(".lock"));
}

StoreLock::StoreLock(const PathString& store,
                     const std::function<void(const std::string&)>& waiting) {
    create_directories(store);
    const PathString path = lock_path(store);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw OSError("Can't create lock file " + printable(path), errno);
    // Owned before locking starts, so a throw below still closes the descriptor.
    fd_.reset(fd);

    int error = lock(fd, LOCK_EX | LOCK_NB);
    if (error == EWOULDBLOCK) {
        if (waiting) {
            waiting("Waiting for another publication into " + printable(store) + " to finish");
        }
        error = lock(fd, LOCK_EX);
    }
    if (error != 0) throw OSError("Can't lock " + printable(path), error);
}

}  // namespace orn::Publish
