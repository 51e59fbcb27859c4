#include <windows.h>

#include "platform/free_space.h"
#include "platform/long_path_win.h"
#include "platform/os_error.h"

namespace orn {

uint64_t free_disk_space(const PathString& dir) {
    ULARGE_INTEGER available{};
    // A UNC folder must end in a separator; any other may.
    PathString folder = detail::long_path(dir);
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    // The caller's share: a disk quota counts, as it does for the writes.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        throw OSError("Can't read the free space of " + path_utf8(dir),
                      static_cast<int>(GetLastError()));
    return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace orn
