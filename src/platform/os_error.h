// OS error codes, their texts and the exception classes built on them.
//
// Every message has one form: context, ": (", the decimal code, ") ", then
// the system text. Codes are errno on POSIX and GetLastError on Windows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/path.h"

namespace orn {

// The calling thread's last OS error code (errno / GetLastError).
int last_os_error();

// The system's text for `code`; "? Error" when the system has none.
std::string os_error_text(int code);

// context + ": (" + code + ") " + text
std::string format_os_error(const std::string& context, int64_t code, const std::string& text);

class OSError : public std::runtime_error {
  public:
    // Message: format_os_error(context, code, os_error_text(code)).
    OSError(const std::string& context, int code);
    // Message: format_os_error(context, code, text), for texts that do not
    // come from the system.
    OSError(const std::string& context, int code, const std::string& text);

    int code() const noexcept { return code_; }
    // The file is merely in use: the operation may be retried.
    // Windows: 5 or 32. POSIX: EACCES, EPERM, EBUSY or ETXTBSY.
    bool is_locked() const noexcept;
    // The target name is taken. Windows: 80 or 183. POSIX: EEXIST.
    bool already_exists() const noexcept;

  private:
    int code_;
};

// File errors use the file's path (UTF-8) as their context.
class FileError : public OSError {
  public:
    FileError(const PathString& path, int code);
    FileError(const std::string& path_utf8, int code, const std::string& text);
};

class FileReadError : public FileError {
    using FileError::FileError;
};

// Opening a file or a zip member failed. A handler for FileReadError also
// catches this.
class FileOpenError : public FileReadError {
    using FileReadError::FileReadError;
};

class FileWriteError : public FileError {
    using FileError::FileError;
};

// A plain runtime error in the OS message form (create_directories and
// friends).
std::runtime_error os_runtime_error(const std::string& context, int code);

}  // namespace orn
