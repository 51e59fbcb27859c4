// Execute permission for installed programs. Manifests carry no file modes:
// on POSIX a file is a program when it starts like one (an ELF header or a
// "#!" interpreter line), and only then gets the execute bits. Windows has
// no such bit; there the call does nothing. Any thread.
#pragma once

#include <string_view>

#include "platform/path.h"

namespace orn {

// Whether `head` (the first bytes of a file) starts like a program: the
// four bytes 7F 'E' 'L' 'F', or "#!".
inline bool looks_like_program(std::string_view head) {
    return head.starts_with(
               "\x7f"
               "ELF") ||
           head.starts_with("#!");
}

// When the regular file at `path` looks like a program, adds the execute bit
// for everyone who may read it and returns true. The last component is not
// followed: a symbolic link there is refused. OSError "Can't open <path>" or
// "Can't change mode of <path>"; false on Windows.
bool make_executable_if_program(const PathString& path);

#if defined(ZYT_POSIX)
namespace detail {
// The same for the file open as `fd` (`path` names it in messages).
bool make_executable_if_program(int fd, const PathString& path);
// Opens `name` in the folder `dir` (or AT_FDCWD) for the call above: read
// only, never through a link, without waiting on a FIFO. -1 and errno.
int open_for_mode(int dir, const char* name);
}  // namespace detail
#endif

}  // namespace orn
