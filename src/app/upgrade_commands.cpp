// The hand-over from the previous generation of the updater: "continue"
// (started by it), "upgrade" (the applying copy that imports its state and
// replaces the installed updater) and "_just_upgraded" (the installed
// updater, which cleans up and runs the first update).
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/updater_changelog.h"
#include "config/version_number.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace orn::Updater {

namespace {

// Where the installed updater lives below the base directory.
constexpr const char kInstalledUpdater[] = "bin/ZYT_updater";

// How often a locked updater file is tried, a second apart, before the user
// is asked.
constexpr int kQuietAttempts = 10;

}  // namespace

uint32_t Application::run_continue() {
    const PathString base = argument(0);
    const PathString write = argument(1);
    const PathString store = argument(2);
    const PathString store_name = argument(3);
    const PathString target = join_path(base, to_native(kInstalledUpdater));
    const uint32_t code = relaunch_elevated("upgrade", {base, write, target});
    if (code != 0) return code;
    try {
        delete_file(join_path(store, to_native("ZYT_update_apply.exe")));
        delete_file(join_path(store, to_native("_update_info")));
        const PathString sub = join_path(store, store_name.substr(0, 2));
        delete_file(join_path(sub, store_name));
        remove_directory(sub);
    } catch (const std::runtime_error& e) {
        controller_.log_error("Can't cleanup tempdir: %s", e.what());
    }
    run_process({target, to_native("--waitpid"), decimal_text(current_process_id()),
                 to_native("_just_upgraded"), store},
                false);
    return 0;
}

uint32_t Application::run_upgrade() {
    const PathString base = argument(0);
    const PathString write = argument(1);
    const PathString target = argument(2);
    engine_.set_base_dir(base);
    start_log();
    engine_.load_config();
    // The configuration only has a version once this has run.
    if (!engine_.config().version.empty()) {
        controller_.log_error("Looks like we are already upgraded.");
        return 1;
    }
    const PathString old_db = join_path(base, to_native("autoupdate.db"));
    const PathString old_cache = join_path(write, to_native("autoupdate.cache"));
    replace_old_updater(target);
    engine_.upgrade_db(old_db, old_cache);
    const PathString old_files[] = {
        old_db,
        old_cache,
        join_path(write, to_native("Config/autoupdate.settings")),
        join_path(write, to_native("Logs/autoupdate.log")),
        join_path(write, to_native("Logs/autoupdate.log.old")),
    };
    try {
        for (const PathString& old : old_files) delete_file(old);
    } catch (const std::runtime_error& e) {
        controller_.log_error("Can't cleanup writedir: %s", e.what());
    }
    return 0;
}

void Application::replace_old_updater(const PathString& target) {
    controller_.begin_task("Replacing old updater...", true, 0, false);
    const PathString self = module_path();
    // A previous generation that kept no updater in bin/ still gets one.
    create_directories(parent_path(target));
    for (int attempt = 0; attempt < kQuietAttempts; ++attempt) {
        try {
            replace_with_copy(self, target);
            return;
        } catch (const OSError& e) {
            if (!e.is_locked()) {
                controller_.log_error("%s", e.what());
                throw;
            }
        }
        controller_.sleep(1.0f);
    }
    controller_.run_with_retry([&] { replace_with_copy(self, target); });
}

uint32_t Application::run_just_upgraded() {
    const PathString store = argument(0);
    try {
        delete_file(join_path(store, to_native("ZYT_updater.exe")));
        remove_directory(store);
    } catch (const std::runtime_error& e) {
        controller_.log_error("Can't cleanup storedir: %s", e.what());
    }
    controller_.show_self_updated(format_version(own_version()), kUpdaterChangelog);
    arguments_.clear();
    command_ = "update";
    return run_update_request();
}

}  // namespace orn::Updater
