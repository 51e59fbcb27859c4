#include "engine/module_registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/install_config.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace orn::Updater {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

ModuleRegistry::ModuleRegistry(Installation& inst, TargetManifest& manifest,
                               Uninstaller& uninstaller)
    : inst_(inst), manifest_(manifest), uninstaller_(uninstaller) {}

void ModuleRegistry::register_files(const std::string& module) {
    manifest_.check_version();
    manifest_.select_module(module);
    {
        // Rows are only computed here: all or nothing.
        SQLite3::Transaction transaction(inst_.db.sql(), false);
        SQLite3::Statement insert(
            inst_.db.sql(),
            "INSERT OR REPLACE INTO installed(module, filename, filesize, filehash, filetime) "
            "VALUES (?, ?, ?, ?, ?)");
        manifest_.add_module_files(module, insert, true);
        insert.finalize();
        transaction.commit();
    }
    remove_exclusive_modules(module);
}

void ModuleRegistry::remove_exclusive_modules(const std::string& module) {
    // Taken once: the uninstalls below must not change which groups apply.
    std::vector<std::string> installed;
    inst_.db.installed_modules(installed);
    for (const std::vector<std::string>& group : manifest_.info().exclusive_modules) {
        bool applies = false;
        std::vector<std::string> others;
        for (const std::string& name : group) {
            if (name == module)
                applies = true;
            else if (contains(installed, name) || contains(inst_.config.modules, name))
                // A configured module whose files all went to the new one
                // has no rows left, but would come back with the next update.
                others.push_back(name);
        }
        if (!applies) continue;
        for (const std::string& other : others) uninstaller_.uninstall(other);
    }
}

void ModuleRegistry::reconcile_modules() {
    if (inst_.config.arch.empty()) inst_.config.arch = architecture_name();
    if (inst_.config.lang.empty()) {
        std::string token;
        const PathString file = join_path(inst_.base_dir, to_native("Config/lang.cfg"));
        // An empty token would drop every language part from the target and
        // so remove the installed language files: fall back as for no file.
        if (read_token_file(file, token) && !token.empty())
            inst_.config.lang = token;
        else
            inst_.config.lang = "EN";
    }

    std::vector<std::string> installed;
    inst_.db.installed_modules(installed);
    std::vector<std::string>& modules = inst_.config.modules;
    for (const std::string& name : installed)
        if (!contains(modules, name)) modules.push_back(name);
    modules.erase(
        std::remove_if(modules.begin(), modules.end(),
                       [&](const std::string& name) { return !contains(installed, name); }),
        modules.end());
}

}  // namespace orn::Updater
