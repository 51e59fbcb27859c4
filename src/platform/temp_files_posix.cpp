// POSIX temporary folder, temporary file names and the run lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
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

PathString temp_base() {
    const char* dir = std::getenv("TMPDIR");
    PathString base = dir && dir[0] == '/' ? PathString(dir) : PathString("/tmp");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// Takes the code as a value, so that building the message cannot disturb it.
[[noreturn]] void fail_temp_path(int code) {
    throw os_runtime_error("GetTempPath failed", code);
}

}  // namespace

PathString temp_directory() {
    const uid_t uid = ::geteuid();
    PathString base = temp_base();
    PathString dir = (base == "/" ? base : base + "/") + "ZYT-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail_temp_path(errno);
    // Another user's folder (or a link to one) would let that user plant the
    // programs this process later runs from it.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) fail_temp_path(errno);
    if (S_ISLNK(st.st_mode)) throw os_runtime_error("GetTempPath failed", ELOOP);
    if (!S_ISDIR(st.st_mode)) throw os_runtime_error("GetTempPath failed", ENOTDIR);
    if (st.st_uid != uid) throw os_runtime_error("GetTempPath failed", EACCES);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) fail_temp_path(errno);
    return dir;
}

PathString temp_file_name(const PathString& dir, const PathString& prefix) {
    PathString pattern = join_path(dir, prefix + "XXXXXX.tmp");
    UniqueFd fd(::mkostemps(pattern.data(), 4, O_CLOEXEC));
    if (!fd) {
        const int code = errno;
        throw os_runtime_error("GetTempFileName failed", code);
    }
    return pattern;
}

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
