/*
 * Removes installed modules, or registers the files of one module from a given zipdb file. Both
 * methods check their arguments before they look for the installation, and save the configuration
 * only after the database is closed, so an exception on the way leaves it unsaved. dispatch lets
 * uninstall through only with "--apply", while regfiles runs directly and starts no log.
 */
#include <string>
#include <vector>

#include "app/application.h"
#include "app/usage.h"

namespace orn::Updater {

uint32_t Application::run_uninstall() {
    if (arguments_.empty()) throw UsageError("uninstall: no module named", command_);
    find_base_dir();
    start_log();
    engine_.load_config();
    engine_.open_db();
    // Every name is checked before the first module is removed.
    std::vector<std::string> modules;
    for (const PathString& module : arguments_) modules.push_back(path_utf8(module));
    engine_.require_installed_modules(modules);
    for (const std::string& module : modules) engine_.uninstall(module);
    engine_.close_db();
    engine_.save_config();
    report_results();
    return 0;
}

uint32_t Application::run_regfiles() {
    // Both arguments are required before anything is touched.
    if (arguments_.size() != 2)
        throw UsageError("regfiles needs a zipdb file and a module name", command_);
    const PathString& zipdb = argument(0);
    const std::string module = path_utf8(argument(1));
    find_base_dir();
    engine_.load_config();
    engine_.open_db();
    engine_.load_zipdb(zipdb);
    controller_.begin_task("Registering " + module, true, 0, false);
    engine_.register_files(module);
    engine_.close_zipdb();
    engine_.close_db();
    engine_.save_config();
    return 0;
}

}  // namespace orn::Updater
