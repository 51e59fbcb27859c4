// Windows: deleting a file by moving it to the Recycle Bin.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <vector>

#include "platform/trash.h"

namespace orn {

void recycle_file(const PathString& path) {
    const std::string context = "Can't delete " + to_utf8(path);
    // The shell takes full paths only, and no more than MAX_PATH of them.
    std::vector<wchar_t> full(MAX_PATH + 1, L'\0');
    const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH, full.data(), nullptr);
    if (n == 0) throw OSError(context, static_cast<int>(::GetLastError()));
    if (n >= MAX_PATH) throw OSError(context, ERROR_BUFFER_OVERFLOW);
    // The source is a list ended by an empty name: full[n + 1] is a second NUL.

    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = full.data();
    // Recycled without a question or a progress window: the updater runs
    // unattended. Where the Recycle Bin cannot take the file (a drive without
    // one, a file too large for it) the shell deletes it outright, as it does
    // with every unattended FOF_NOCONFIRMATION delete.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    const int r = ::SHFileOperationW(&op);
    if (r != 0) throw OSError(context, r, "SHFileOperation() failed");
    if (op.fAnyOperationsAborted) throw OSError(context, 0, "SHFileOperation() was aborted");
}

}  // namespace orn
