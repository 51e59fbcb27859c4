// Checks for the words a release brings in that become path components or
// zip member names in the store (modules, parts, branches), and for the
// versions, time stamps and links of the metadata. File names follow relative_name_problem
// (platform/path.h). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orn::Publish {

// A word usable as one path component and zip member part: 1-64 characters
// of [A-Za-z0-9_.-], not starting with '.'.
bool is_safe_word(std::string_view word);

// Whether `text` is a four-part version X.Y.Z.W of decimal numbers 0-65535.
bool is_four_part_version(std::string_view text);

// A product version: 1 to 4 decimal numbers 0-65535 separated by single dots.
bool is_release_version(std::string_view text);

// A time stamp "YYYY-MM-DDTHH:MM:SSZ" (UTC) naming a real date and time.
bool is_utc_timestamp(std::string_view text);

// An http:// or https:// URL with a host and no spaces or control
// characters: the only kinds a changelog link may open.
bool is_web_url(std::string_view text);

}  // namespace orn::Publish
