// The running executable, starting processes, and the OS restart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"

namespace orn {

using ArgumentList = std::vector<PathString>;

// Exit code that could not be read.
inline constexpr uint32_t kUnknownExitCode = 0xFFFFFFFFu;

// The applying copy's exit code for "the OS restart question was asked".
// run_elevated returns it whole on every OS, although a POSIX exit status
// carries only its low byte.
inline constexpr uint32_t kRestartPendingExitCode = 10001;

PathString module_path();
uint32_t current_process_id();
PathString decimal_text(uint32_t value);

// The project version embedded in one of our executables; 0 for any other
// file or on any failure.
uint64_t version_of_file(const PathString& path);
uint64_t own_version();

#if defined(ZYT_POSIX)
// The record that version_of_file finds, carrying `version`: marker bytes and
// the four parts. For tools and tests that make files of a given version.
// (Windows executables carry a version resource instead.)
std::string version_record(uint64_t version);
#endif
// Rewrites the version in the first record of an existing file (a copy of one
// of our executables; on Windows its version resource's fixed file
// information). False when the file has no record or cannot be written.
bool stamp_version(const PathString& path, uint64_t version);

// Drops one trailing backslash; quotes when the text holds a space.
PathString quote_argument(const PathString& a);
// Quoted elements from `first` on, separated by single spaces; elements that
// quote to nothing vanish.
PathString build_command_line(const ArgumentList& list, size_t first);

// Starts list[0] with the list as its arguments (no shell). With wait, the
// exit code; without, 0. OSError "Can't run <program>".
uint32_t run_process(const ArgumentList& list, bool wait);
// Runs list[0] with raised rights and waits for its exit code. On POSIX the
// copy runs as the same user, and a status of 17 (kRestartPendingExitCode's
// low byte, all that survives of it) comes back as kRestartPendingExitCode.
// On Windows the shell's "runas" verb starts it; a refused elevation prompt
// is OSError code 1223 (ERROR_CANCELLED). OSError "RunAs: <program>".
uint32_t run_elevated(const ArgumentList& list);

// Asks the OS to restart. Goes through the restart hook (see below). On
// Windows it enables the shutdown privilege, then restarts through
// InitiateShutdownW, or ExitWindowsEx where that is missing; OSError on
// failure. POSIX refuses.
void restart_system(const PathString& message);

// Tests replace the real restart so that it can never happen from a test.
// The hook receives the message; returning true means "handled".
using RestartHook = bool (*)(const PathString& message);
void set_restart_hook(RestartHook hook);

}  // namespace orn
