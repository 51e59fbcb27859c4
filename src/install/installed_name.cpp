/*
 * Gates file names on the shared rule for relative paths, with a throwing form, and logs files
 * that are skipped.
 */
#include "install/installed_name.h"

#include <stdexcept>

#include "platform/path.h"

namespace orn::Updater {

bool is_installable_name(const std::string& name) {
    return is_safe_relative_name(name);
}

void require_installable_name(const std::string& name) {
    // The message carries the printable form because the name just failed the check.
    if (!is_installable_name(name)) throw std::runtime_error("Unsafe file name " + printable(name));
}

void log_behind_link(Controller& controller, const std::string& name,
                     const InstallTree::Entry& there) {
    controller.log_info("SKIP %s: %s is not a folder", printable(name).c_str(),
                        printable(there.blocked_at).c_str());
}

}  // namespace orn::Updater
