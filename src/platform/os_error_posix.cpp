#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace orn {

int last_os_error() {
    return errno;
}

std::string os_error_text(int code) {
    char buffer[1024] = "? Error";
    // The GNU variant may return a static string instead of filling buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0) return "? Error";
    return text;
}

bool OSError::already_exists() const noexcept {
    return code_ == EEXIST;
}

bool OSError::is_locked() const noexcept {
    return code_ == EACCES || code_ == EPERM || code_ == EBUSY || code_ == ETXTBSY;
}

}  // namespace orn
