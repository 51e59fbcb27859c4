// Checks for the names a release brings in from outside: file names that end
// up as paths inside players' installations, and the words that become path
// components or zip member names in the store (modules, parts, branches).
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orn::Publish {

// Why `name` (a '/'-separated relative file name, UTF-8) may not be
// installed, or empty when it is fine. Refused: empty names, absolute names,
// empty, "." or ".." segments, backslashes, colons (drive letters, alternate
// streams), NUL and other control characters, and text that is not UTF-8.
std::string release_name_problem(std::string_view name);

// A word usable as one path component and zip member part: 1-64 characters
// of [A-Za-z0-9_.-], not starting with '.'.
bool is_safe_word(std::string_view word);

// Whether `text` is a four-part version X.Y.Z.W of decimal numbers 0-65535.
bool is_four_part_version(std::string_view text);

}  // namespace orn::Publish
