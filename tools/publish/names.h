// Checks for the words a release brings in that become path components or
// zip member names in the store (modules, parts, branches), and for the
// updater's version. File names follow relative_name_problem (platform/path.h).
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orn::Publish {

// A word usable as one path component and zip member part: 1-64 characters
// of [A-Za-z0-9_.-], not starting with '.'.
bool is_safe_word(std::string_view word);

// Whether `text` is a four-part version X.Y.Z.W of decimal numbers 0-65535.
bool is_four_part_version(std::string_view text);

}  // namespace orn::Publish
