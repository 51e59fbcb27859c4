// POSIX run lock: flock on a descriptor held until the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/lock_file.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

// Descriptors of the lock files this process holds. They stay open until the
// process ends, which is what keeps the locks.
class HeldLocks {
  public:
    void keep(UniqueFd fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(std::move(fd));
    }

  private:
    std::mutex mutex_;
    std::vector<UniqueFd> fds_;
};

HeldLocks& held_locks() {
    // Never destroyed: a lock must outlive every static destructor.
    static HeldLocks* locks = new HeldLocks;
    return *locks;
}

}  // namespace

bool open_lock_file(const PathString& path, bool always_throw) {
    auto fail = [&](int err) { throw OSError("Can't create lock file " + path_utf8(path), err); };
    // The file is never deleted: another process may be about to lock it, and
    // a removed name would let two processes hold "the" lock at once.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EWOULDBLOCK && !always_throw) return false;
        fail(err);
    }
    held_locks().keep(std::move(fd));
    return true;
}

}  // namespace orn
