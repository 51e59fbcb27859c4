// Choosing a version of the catalogue: the version request of the command line
// ("branch", "version" or "branch:version"), the prefix match of an update
// request and the exact match of install and repair. Pure functions.
#pragma once

#include <string>

#include "config/update_info.h"

namespace orn::Updater {

struct VersionRequest {
    std::string branch;
    std::string version;
};

// Split at the last ':'; either side may be empty. Without one, a text that
// starts with a decimal digit is a version and any other text a branch.
VersionRequest parse_version_spec(const std::string& text);

// `entry` is `requested`, or longer and continues it with a '.': "1.2"
// matches 1.2 and 1.2.5 but not 1.20.
bool version_matches(const std::string& entry, const std::string& requested);

// The update's choice: the last entry that matches `requested`, or the last
// entry when nothing is requested. std::range_error "No versions available"
// for an empty list; std::invalid_argument with the requested text when
// none matches.
const VersionEntry& choose_version(const UpdateInfo& info, const std::string& requested);

// The choice of install and repair: the last entry whose version is exactly
// `wanted` (the last entry for an empty `wanted`); the same errors.
const VersionEntry& select_version(const UpdateInfo& info, const std::string& wanted);

}  // namespace orn::Updater
