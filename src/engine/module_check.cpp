/*
 * Compares requested module names with a list and turns a mismatch into an exception whose text
 * also shows what is available. The two checks that loop stop at the first name not found, in the
 * caller's order, and accept an empty request. The configured-module check is the reverse: it
 * fails on an empty list and does not compare names.
 */
#include "engine/module_check.h"

#include <algorithm>
#include <stdexcept>

#include "platform/path.h"

namespace orn::Updater {

namespace {

// The match is exact, including case: "Base" is not found in a list holding "base".
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Names come from the command line, the configuration and the server: shown
// printable, so that no control character reaches the console.
std::string joined(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += printable(name);
    }
    return text;
}

}  // namespace

void require_version_modules(const std::vector<std::string>& wanted, const ZipdbInfo& info) {
    for (const std::string& module : wanted) {
        if (!contains(info.modules, module))
            throw std::runtime_error("Module \"" + printable(module) + "\" is not in version " +
                                     printable(info.version) + " (it has: " + joined(info.modules) +
                                     ")");
    }
}

void require_configured_modules(const std::vector<std::string>& configured, const ZipdbInfo& info) {
    if (!configured.empty()) return;
    throw std::runtime_error(
        "No module configured: set \"modules\" in autoupdate.cfg (or run init with --module "
        "NAME); version " +
        printable(info.version) + " has: " + joined(info.modules));
}

void require_installed_modules(const std::vector<std::string>& wanted,
                               const std::vector<std::string>& installed) {
    for (const std::string& module : wanted) {
        // The wildcard is tested before the lookup, so "*" passes even when nothing is installed.
        if (module != "*" && !contains(installed, module))
            throw std::runtime_error("Module \"" + printable(module) +
                                     "\" is not installed (installed: " + joined(installed) + ")");
    }
}

}  // namespace orn::Updater
