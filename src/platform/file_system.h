// File-system operations. Stateless free functions; none of them logs.
// Failures throw at once (OSError, or a plain runtime error in the OS message
// form where noted); nothing is retried here.
#pragma once

#include <cstdint>

#include "platform/os_error.h"
#include "platform/path.h"

namespace orn {

// Current directory with a trailing separator stripped as the OS gives it;
// empty when it cannot be read.
PathString current_directory();

// Queries never throw; a path that cannot be queried counts as absent.
bool path_exists(const PathString& path);
bool is_directory(const PathString& path);
// Neither a directory nor a device (on POSIX: not a directory, character or
// block device, FIFO or socket).
bool is_regular_file(const PathString& path);
// Size and last-write time (FILETIME ticks: 100 ns since 1601-01-01 UTC,
// exact to the tick). Either out pointer may be null.
bool get_file_info(const PathString& path, uint64_t* size, uint64_t* filetime);

// FILETIME ticks <-> POSIX seconds + nanoseconds.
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
// A missing file is not an error. OSError "Can't delete <path>".
void delete_file(const PathString& path);
// Moves the file to the user's trash (freedesktop.org Trash on POSIX).
// OSError "Can't delete <path>".
void recycle_file(const PathString& path);
// Creates every missing level; an existing directory is fine.
// runtime_error "Can't create directory <path>: (code) text".
void create_directories(const PathString& path);
// The directory must be empty.
// runtime_error "Can't remove directory <path>: (code) text".
void remove_directory(const PathString& path);
// Takes an exclusive lock file held until the process ends. Returns false
// when another process holds it (unless always_throw).
// OSError "Can't create lock file <path>".
bool open_lock_file(const PathString& path, bool always_throw);
// The per-user temporary directory. On POSIX "ZYT-<uid>" under $TMPDIR (else
// /tmp), mode 0700, refused when owned by another user.
// runtime_error "GetTempPath failed: (code) text".
PathString temp_directory();
// Creates a new empty, uniquely named file in `dir` and returns its path.
// runtime_error "GetTempFileName failed: (code) text".
PathString temp_file_name(const PathString& dir, const PathString& prefix);

namespace detail {
// move_file's way on file systems without an atomic no-replace rename: hard
// link and unlink, or (for directories and link-less file systems) a check
// followed by a rename. Same contract and errors as move_file.
void move_file_by_link(const PathString& from, const PathString& to);
}  // namespace detail

// System facts.
std::string architecture_name();  // "linux_x86_64" on Linux, "x86_64" on Windows
std::string user_locale_tag();    // e.g. "en-US"; "?" when unknown
std::string os_description();     // e.g. "Linux 6.1.0; x86_64; en-US"
uint64_t os_version();            // packed version; 0 on POSIX
uint64_t performance_counter();   // raw monotonic counter
double elapsed_seconds();         // seconds since the first call in the process

// The current UTC calendar time.
struct UtcTime {
    int year, month, day, hour, minute, second;  // month 1-12, day 1-31
};
UtcTime utc_now();

}  // namespace orn
