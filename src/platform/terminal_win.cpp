#include <windows.h>

#include "platform/platform_setup.h"
#include "platform/terminal.h"

namespace orn {

namespace {

// A console, not a pipe or file: only a console has a console mode.
bool is_console(DWORD which) {
    HANDLE h = GetStdHandle(which);
    DWORD mode;
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode);
}

}  // namespace

bool stdout_is_terminal() {
    return is_console(STD_OUTPUT_HANDLE);
}

bool stderr_is_terminal() {
    return is_console(STD_ERROR_HANDLE);
}

}  // namespace orn
