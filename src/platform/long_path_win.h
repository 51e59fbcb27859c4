// Long paths for the Win32 calls of the platform layer.
#pragma once

#include "platform/path.h"

namespace orn::detail {

// `path` as the Win32 file calls take it: unchanged while it is short; a
// longer one as its full "\\?\" form (separators made native, "." and ".."
// resolved first, since that form is taken literally), so that a deep
// installation is not cut off at MAX_PATH.
PathString long_path(const PathString& path);

}  // namespace orn::detail
