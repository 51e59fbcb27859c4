/*
 * Builds OS error messages in one form: the exception classes pass context and code down to
 * format_os_error, and OSError keeps the code for callers to test.
 */
#include "platform/os_error.h"

#include <cinttypes>
#include <cstdio>

namespace orn {

// Context "run.lock", code 2 and text "No such file" give "run.lock: (2) No such file".
std::string format_os_error(const std::string& context, int64_t code, const std::string& text) {
    // The longest int64_t takes 20 characters plus the terminator.
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, code);
    return context + ": (" + number + ") " + text;
}

OSError::OSError(const std::string& context, int code)
    : std::runtime_error(format_os_error(context, code, os_error_text(code))), code_(code) {}

OSError::OSError(const std::string& context, int code, const std::string& text)
    : std::runtime_error(format_os_error(context, code, text)), code_(code) {}

FileError::FileError(const PathString& path, int code) : OSError(path_utf8(path), code) {}

FileError::FileError(const std::string& path_utf8, int code, const std::string& text)
    : OSError(path_utf8, code, text) {}

std::runtime_error os_runtime_error(const std::string& context, int code) {
    return std::runtime_error(format_os_error(context, code, os_error_text(code)));
}

}  // namespace orn
