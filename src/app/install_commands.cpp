// "install" (launcher and applying copy) and "repair" (applying copy): both
// work on the installed version, whose zipdb comes from a fresh catalogue.
#include <string>
#include <vector>

#include "app/application.h"
#include "app/version_choice.h"

namespace orn::Updater {

uint32_t Application::run_install_request() {
    find_base_dir();
    engine_.load_config();
    engine_.catalogue().require_trust_root();
    if (engine_.config().version.empty()) {
        // A first installation: the updater replaces itself before it puts
        // anything into the empty directory.
        controller_.begin_task("Checking for updates...", true, 0, false);
        engine_.catalogue().fetch_update_info("", new_temp_file("upd"));
        if (start_self_update()) return 0;
    }
    return relaunch_elevated("install", arguments_);
}

uint32_t Application::run_install() {
    find_base_dir();
    start_log();
    engine_.load_config();
    engine_.catalogue().require_trust_root();
    controller_.begin_task("Checking for updates...", true, 0, false);
    // The applying copy asks the servers itself; the launcher hands nothing over.
    UpdateInfo& info = engine_.catalogue().fetch_update_info("", new_temp_file("upd"));
    fetch_zipdb(select_version(info, engine_.config().version));
    // Every name is checked before the first module is installed.
    std::vector<std::string> modules;
    for (const PathString& module : arguments_) modules.push_back(path_utf8(module));
    engine_.require_version_modules(modules);
    engine_.open_db();
    for (const std::string& module : modules) engine_.install_module(module);
    engine_.close_db();
    engine_.save_config();
    engine_.close_zipdb();
    report_results();
    return 0;
}

uint32_t Application::run_repair() {
    find_base_dir();
    start_log();
    engine_.load_config();
    engine_.catalogue().require_trust_root();
    const std::string branch = arguments_.empty() ? std::string() : path_utf8(arguments_[0]);
    // The configured branch's catalogue: the installed version is repaired,
    // the argument only becomes the branch afterwards.
    UpdateInfo& info = engine_.catalogue().fetch_update_info("", new_temp_file("upd"));
    fetch_zipdb(select_version(info, engine_.config().version));
    engine_.open_db();
    engine_.update(branch, true);
    engine_.close_db();
    engine_.close_zipdb();
    engine_.save_config();
    report_results();
    return restart_result();
}

}  // namespace orn::Updater
