// POSIX execute bits: read the head of the file, then fchmod the same open
// file, so that nothing can swap it in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/executable_bits.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace orn {

namespace detail {

bool make_executable_if_program(int fd, const PathString& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw OSError("Can't open " + path_utf8(path), errno);
    if (!S_ISREG(st.st_mode)) throw OSError("Can't open " + path_utf8(path), EINVAL);

    char head[4];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw OSError("Can't read " + path_utf8(path), errno);
    if (!looks_like_program(std::string_view(head, static_cast<size_t>(n)))) return false;

    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::fchmod(fd, wanted) != 0)
        throw OSError("Can't change mode of " + path_utf8(path), errno);
    return true;
}

int open_for_mode(int dir, const char* name) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
    // Reading the head of a freshly written file would otherwise update its
    // access time: one more inode write per installed file. Only the file's
    // owner may ask for that.
    const int fd = ::openat(dir, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::openat(dir, name, flags);
}

}  // namespace detail

bool make_executable_if_program(const PathString& path) {
    UniqueFd fd(detail::open_for_mode(AT_FDCWD, path.c_str()));
    if (!fd) throw OSError("Can't open " + path_utf8(path), errno);
    return detail::make_executable_if_program(fd.get(), path);
}

}  // namespace orn
