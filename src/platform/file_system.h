// File-system operations. Stateless free functions; none of them logs.
// Failures throw at once (OSError, or a plain runtime error in the OS message
// form where noted); nothing is retried here. Any thread.
//
// The neighbouring concerns have their own headers: temp_files.h (the
// private temporary folder and file names), lock_file.h (the run lock),
// trash.h (recycle_file) and system_info.h (architecture, locale, timers).
#pragma once

#include <cstdint>

#include "platform/os_error.h"
#include "platform/path.h"

namespace orn {

// Current directory with a trailing separator stripped as the OS gives it;
// empty when it cannot be read.
PathString current_directory();
// `path` itself when it is absolute, else resolved against the current
// directory; nothing is looked up on disk.
PathString absolute_path(const PathString& path);

// Queries never throw; a path that cannot be queried counts as absent.
bool path_exists(const PathString& path);
bool is_directory(const PathString& path);
// Neither a directory nor a device (on POSIX: not a directory, character or
// block device, FIFO or socket).
bool is_regular_file(const PathString& path);
// Size and last-write time (FILETIME ticks: 100 ns since 1601-01-01 UTC,
// exact to the tick). Either out pointer may be null.
bool get_file_info(const PathString& path, uint64_t* size, uint64_t* filetime);

// FILETIME ticks <-> POSIX seconds + nanoseconds. Pure arithmetic, the same
// on every OS: times before 1601 clamp to 0, beyond the range to UINT64_MAX.
uint64_t filetime_from_unix(int64_t seconds, uint32_t nanoseconds);
void filetime_to_unix(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds);

// Overwrites an existing target; uses the kernel's copy where it can.
// OSError "Can't copy <from> to <to>".
void copy_file(const PathString& from, const PathString& to);
// Hard link, else a copy; only the copy's failure is reported.
void hardlink_or_copy(const PathString& from, const PathString& to);
// Fails when the target exists; no cross-volume copy.
// OSError "Can't move <from> to <to>".
void move_file(const PathString& from, const PathString& to);
// Makes `from` durable, then atomically takes the name `to`.
// OSError "Can't replace <to> with <from>".
void replace_file(const PathString& from, const PathString& to);
// Puts a copy of `from` at `to` without ever leaving a partial file there:
// the copy is written under a new name beside `to`, keeps the source's mode,
// is made durable and then takes the name in one rename. Until then `to`
// keeps its old content; on failure the new name is removed again. Works on
// a running program, whose file cannot be written in place. OSError from the
// failing step ("Can't copy ...", "Can't replace ..."). First removes the
// new names `<to>.newXXXXXX` that an earlier call killed before its rename
// left beside `to`; no other file.
void replace_with_copy(const PathString& from, const PathString& to);
// A missing file is not an error. OSError "Can't delete <path>".
void delete_file(const PathString& path);
// Creates every missing level; an existing directory is fine.
// runtime_error "Can't create directory <path>: (code) text".
void create_directories(const PathString& path);
// The directory must be empty.
// runtime_error "Can't remove directory <path>: (code) text".
void remove_directory(const PathString& path);

namespace detail {
// move_file's way on file systems without an atomic no-replace rename: hard
// link and unlink, or (for directories and link-less file systems) a check
// followed by a rename. Same contract and errors as move_file.
void move_file_by_link(const PathString& from, const PathString& to);
#if defined(ZYT_POSIX)
// Copies everything from the descriptor `in` (from its offset) to `out`: a
// reflink, the kernel's copy, or reads and writes. 0 or the errno.
int copy_content(int in, int out);
#endif
}  // namespace detail

}  // namespace orn
