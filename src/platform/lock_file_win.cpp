// Windows run lock: a file opened without sharing and deleted on close, whose
// handle stays open until the process ends.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>

#include "platform/lock_file.h"

namespace orn {

bool open_lock_file(const PathString& path, bool always_throw) {
    // No sharing makes every other open fail while this process lives; the
    // system closes the handle at exit, and delete-on-close then removes the
    // file, so a crashed holder leaves no stale lock behind. The handle is
    // deliberately never closed.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h != INVALID_HANDLE_VALUE) return true;
    const DWORD code = ::GetLastError();
    // Held by another process, or pending deletion after its holder ended.
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (held && !always_throw) return false;
    throw OSError("Can't create lock file " + to_utf8(path), static_cast<int>(code));
}

}  // namespace orn
