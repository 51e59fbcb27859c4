// The updater's private folder for temporary files and unique file names in
// it. Stateless free functions, any thread; nothing here logs.
#pragma once

#include "platform/path.h"

namespace orn {

// The per-user private folder for the run's temporary files, the lock file,
// downloaded catalogues, zipdbs and new updaters; created when missing. On
// POSIX "ZYT-<uid>" under $TMPDIR (else /tmp), mode 0700, refused when it is
// a link or owned by another user: a shared folder would let another local
// user plant the programs this process later runs from it. On Windows "ZYT"
// under GetTempPathW's folder, which is the user's own; a file or a link in
// its place is refused there too.
// runtime_error "GetTempPath failed: (code) text".
PathString temp_directory();

// Creates a new empty, uniquely named file "<prefix>XXXXXX.tmp" in `dir` and
// returns its path; the caller owns (and deletes) the file.
// runtime_error "GetTempFileName failed: (code) text".
PathString temp_file_name(const PathString& dir, const PathString& prefix);

}  // namespace orn
