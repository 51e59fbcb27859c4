#include <string>

#include "app/application.h"

namespace orn::Updater {

uint32_t Application::run_uninstall() {
    find_base_dir();
    start_log();
    engine_.load_config();
    engine_.open_db();
    for (const PathString& module : arguments_) engine_.uninstall(path_utf8(module));
    engine_.close_db();
    engine_.save_config();
    report_results();
    return 0;
}

uint32_t Application::run_regfiles() {
    // Both arguments are required before anything is touched.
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
