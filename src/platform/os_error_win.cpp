/*
 * Supplies the Windows side of the error functions: it reads the calling thread's last error,
 * turns a code into UTF-8 text and classes codes by Win32 constants.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/platform_setup.h"

namespace orn {

int last_os_error() {
    return static_cast<int>(GetLastError());
}

std::string os_error_text(int code) {
    // The system text stays as Windows returns it, trailing line break included.
    wchar_t buffer[1024] = L"? Error";
    // System messages may hold inserts such as %1; no arguments are passed, so they must stay
    // unexpanded.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, buffer, 1024, nullptr);
    if (n == 0) return "? Error";
    return to_utf8(std::wstring_view(buffer, n));
}

bool OSError::already_exists() const noexcept {
    return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS;
}

bool OSError::is_locked() const noexcept {
    return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_SHARING_VIOLATION;
}

}  // namespace orn
