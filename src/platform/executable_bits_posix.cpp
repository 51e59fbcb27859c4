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

bool make_executable_if_program(const PathString& path) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
    // Reading the head of a freshly written file would otherwise update its
    // access time: one more inode write per installed file. Only the file's
    // owner may ask for that.
    UniqueFd fd(::open(path.c_str(), flags | O_NOATIME));
    if (!fd && errno == EPERM) fd = UniqueFd(::open(path.c_str(), flags));
#else
    UniqueFd fd(::open(path.c_str(), flags));
#endif
    if (!fd) throw OSError("Can't open " + path_utf8(path), errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw OSError("Can't open " + path_utf8(path), errno);
    if (!S_ISREG(st.st_mode)) throw OSError("Can't open " + path_utf8(path), EINVAL);

    char head[4];
    ssize_t n;
    do {
        n = ::pread(fd.get(), head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw OSError("Can't read " + path_utf8(path), errno);
    if (!looks_like_program(std::string_view(head, static_cast<size_t>(n)))) return false;

    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::fchmod(fd.get(), wanted) != 0)
        throw OSError("Can't change mode of " + path_utf8(path), errno);
    return true;
}

}  // namespace orn
