// Free space on the file system that holds a folder, and a seam through
// which tests report any amount they like. Any thread.
#pragma once

#include <cstdint>

#include "platform/path.h"

namespace orn {

// Bytes an unprivileged writer may still use on the file system of `dir`
// (statvfs on POSIX, GetDiskFreeSpaceExW on Windows). OSError naming the
// folder when it cannot be asked.
uint64_t free_disk_space(const PathString& dir);

class FreeSpaceProbe {
  public:
    virtual ~FreeSpaceProbe() = default;
    virtual uint64_t available(const PathString& dir) = 0;
};

// The probe of a real run: free_disk_space.
class SystemFreeSpace : public FreeSpaceProbe {
  public:
    uint64_t available(const PathString& dir) override { return free_disk_space(dir); }
    // The one instance a run needs.
    static SystemFreeSpace& instance();
};

}  // namespace orn
