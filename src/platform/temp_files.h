// The updater's private folder for temporary files and unique file names in
// it. Stateless free functions, any thread; nothing here logs.
#pragma once

#include "platform/path.h"

namespace orn {

// The per-user private folder for the run's temporary files, the lock file,
// downloaded catalogues, zipdbs and new updaters; created when missing. On
// POSIX "ZYT-<uid>" under $TMPDIR (else /tmp), mode 0700, never used when it
// is a link, not a folder or owned by another user: a shared folder would let
// another local user plant the programs this process later runs from it.
// Since anyone may create that name first, the next choices are
// $XDG_RUNTIME_DIR/ZYT (when that folder is set and the user's own), then
// "ZYT-<uid>-1" ... "-9" under the same base (the same for every run, so
// runs still share the lock file there), each checked the same way, and
// last a fresh folder from mkdtemp. On Windows "ZYT" under GetTempPathW's
// folder, which is the user's own; a file or a link in its place is refused.
// runtime_error "GetTempPath failed: (code) text".
PathString temp_directory();

#ifndef _WIN32
// temp_directory() with its inputs given: `base` (no trailing '/'), the XDG
// runtime folder ("" when unset) and the user id every folder must belong
// to. A seam for tests, which cannot be another user.
PathString temp_directory_in(const PathString& base, const PathString& runtime_dir, unsigned uid);
#endif

// Creates a new empty, uniquely named file "<prefix>XXXXXX.tmp" in `dir` and
// returns its path; the caller owns (and deletes) the file.
// runtime_error "GetTempFileName failed: (code) text".
PathString temp_file_name(const PathString& dir, const PathString& prefix);

}  // namespace orn
