// Names of installed files come from manifests and the database, so they are
// outside input: a name that could leave the installation must never reach a
// read, a deletion or a backup.
#pragma once

#include <string>

#include "platform/path.h"

namespace orn::Updater {

// Manifest names already passed the same rule; this catches a database
// edited by hand.
bool is_installable_name(const std::string& name);

// base/name; std::runtime_error "Unsafe file name <name>" (printable form)
// for a name that could leave the base directory.
PathString installed_path(const PathString& base, const std::string& name);

}  // namespace orn::Updater
