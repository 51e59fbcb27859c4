// Names of installed files come from manifests and the database, so they are
// outside input: a name that could leave the installation must never reach a
// read, a deletion or a backup.
#pragma once

#include <string>

#include "controller/controller.h"
#include "platform/install_tree.h"

namespace orn::Updater {

// Manifest names already passed the same rule; this catches a database
// edited by hand.
bool is_installable_name(const std::string& name);

// std::runtime_error "Unsafe file name <name>" (printable form) for a name
// that could leave the base directory.
void require_installable_name(const std::string& name);

// For a file whose folder (or a folder above) is a link or a file
// (`there.kind` is blocked): says in the log that it is left alone, so
// nothing is done through the link.
void log_behind_link(Controller& controller, const std::string& name,
                     const InstallTree::Entry& there);

}  // namespace orn::Updater
