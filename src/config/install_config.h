// The installation's own small state: what "autoupdate.cfg" holds, the tag
// files beside it, and what the catalogue request is derived from.
//
// Pure functions over an InstallConfig value; the Engine owns the one
// instance of a run and does the file work around them (engine_config.cpp).
// Nothing here logs. Main thread only, like the Engine.
#pragma once

#include <string>
#include <vector>

#include "platform/path.h"

namespace orn::Updater {

// All texts UTF-8. An empty text means "not configured".
struct InstallConfig {
    std::string arch;
    std::string lang;
    std::vector<std::string> modules;  // in installation order
    std::string launch;                // relative to the base directory
    std::string version;               // dotted; empty when nothing is installed
    std::string branch;                // empty: "release"
    std::string update_url;            // replaces the built-in catalogue servers
};

// Reads a one-word file: its leading run of ASCII letters, digits, '_' and
// '-' within the first 256 bytes. False, with `out` untouched, when `path`
// is not a regular file or cannot be read; never throws for those.
bool read_token_file(const PathString& path, std::string& out);

// Applies the JSON text of "autoupdate.cfg" to `config`: a string value
// replaces its field, a value of another type is ignored; "modules" may be
// an array of strings or one string. Throws JsonError for text that is not
// JSON or a non-string module entry; `config` is then left as it was.
void apply_config_json(InstallConfig& config, const std::string& text);

// The text of "autoupdate.cfg": beautified JSON, a fixed key order, empty
// fields and an empty module list left out.
std::string config_to_json(const InstallConfig& config);

// `requested` if not empty, else the configured branch, else "release".
std::string effective_branch(const InstallConfig& config, const std::string& requested);

// The modules joined with "," ; empty for none.
std::string module_list_text(const InstallConfig& config);

// The branch followed by "?src=..&ver=..&arch=..&lang=..&mods=..", each pair
// only when its value is not empty. Bytes outside A-Z a-z 0-9 - . _ ~ in the
// branch and the values are percent-encoded (module names one by one, joined
// with a plain ","); a branch of dots alone is encoded whole.
std::string catalogue_query(const InstallConfig& config, const std::string& source_tag,
                            const std::string& requested_branch);

}  // namespace orn::Updater
