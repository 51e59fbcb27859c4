/*
 * Refuses a name before converting or joining it, so a caller gets either a path under the base or
 * an exception.
 */
#include "engine/installed_name.h"

#include <stdexcept>

namespace orn::Updater {

bool is_installable_name(const std::string& name) {
    return is_safe_relative_name(name);
}

PathString installed_path(const PathString& base, const std::string& name) {
    if (!is_installable_name(name)) throw std::runtime_error("Unsafe file name " + printable(name));
    return join_path(base, to_native(name));
}

}  // namespace orn::Updater
