// Deleting a file by moving it to the user's trash, where it can be restored.
// Stateless; any thread.
#pragma once

#include "platform/os_error.h"
#include "platform/path.h"

namespace orn {

// Moves the file to the user's trash (freedesktop.org Trash on POSIX: the
// home trash, or the trash folder at the top of the file system that holds
// the file). OSError "Can't delete <path>".
void recycle_file(const PathString& path);

}  // namespace orn
