#include <sys/statvfs.h>

#include <cerrno>

#include "platform/free_space.h"
#include "platform/os_error.h"

namespace orn {

uint64_t free_disk_space(const PathString& dir) {
    struct statvfs info {};
    int rc;
    do {
        rc = statvfs(dir.c_str(), &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw OSError("Can't read the free space of " + path_utf8(dir), errno);
    // f_bavail, not f_bfree: the blocks kept for root are not ours to fill.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace orn
