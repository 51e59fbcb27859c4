// "selfupdate" in both roles and the hotfix question: the new updater, once
// its predecessor has ended, has a copy of itself put over the old updater,
// reports, and starts the replaced updater with the first command again.
#include <stdexcept>

#include "app/application.h"
#include "app/updater_changelog.h"
#include "config/install_config.h"
#include "config/version_number.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// The one installed version whose files an earlier updater could leave
// damaged without noticing.
constexpr const char kHotfixVersion[] = "1.2.7.23097.351";

}  // namespace

uint32_t Application::run_self_update() {
    const PathString old = argument(0);
    controller_.begin_task("Updating myself...", true, 0, false);
    const uint32_t code =
        run_elevated({module_path(), to_native("--apply"), to_native("selfupdate"), old});
    if (code != 0) return code;
    controller_.show_self_updated(format_version(own_version()), kUpdaterChangelog);
    offer_hotfix_repair(old);
    // The replaced updater runs the first command from the start; it alone
    // may still start the product.
    ArgumentList restart{old};
    if (run_after_) restart.push_back(to_native("--run"));
    // The installation the player named, carried through the new updater.
    if (base_dir_) restart.insert(restart.end(), {to_native("--basedir"), *base_dir_});
    if (offer_answer_) restart.push_back(to_native(*offer_answer_ ? "--yes" : "--no"));
    run_after_ = false;
    restart.insert(restart.end(), arguments_.begin() + 1, arguments_.end());
    run_process(restart, false);
    return 0;
}

uint32_t Application::run_self_update_apply() {
    const PathString& old = argument(0);
    controller_.run_with_retry([&] { replace_with_copy(module_path(), old); });
    return 0;
}

void Application::offer_hotfix_repair(const PathString& old_updater) {
    PathString dir;
    if (!find_config_dir(parent_path(old_updater), to_native(installation_names::kConfig), dir))
        return;
    InstallConfig config;
    try {
        apply_config_json(
            config,
            read_file_prefix(join_path(dir, to_native(installation_names::kConfig)), 65536));
    } catch (const std::runtime_error& e) {
        controller_.log_debug("Hotifx can't load config: %s", e.what());
        return;
    }
    if (config.version != kHotfixVersion) return;
    if (!controller_.ask_yes_no("Updater HOTFIX: Repair is STRONGLY advised. Do it now?")) return;
    controller_.begin_task("Waiting for the repair to complete...", false, 0, false);
    controller_.show_progress_bar(false);
    // The repair reports its own outcome; it does not change this one.
    run_elevated({old_updater, to_native("--apply"), to_native("repair")});
}

}  // namespace orn::Updater
