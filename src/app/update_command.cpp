// The "update" command: the launcher's request (catalogue, choice, offer,
// elevated relaunch) and the applying copy's installation of the chosen
// version; with fetch_zipdb, which install and repair share.
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/offer_answer.h"
#include "app/self_updater.h"
#include "app/version_choice.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace orn::Updater {

uint32_t Application::run_update_request() {
    // Two or more arguments are not a request at all: no version asked for, no question.
    VersionRequest wanted;
    if (arguments_.size() == 1) wanted = parse_version_spec(path_utf8(arguments_[0]));
    find_base_dir();
    engine_.load_config();
    // Before any request, and not taken for a server that does not answer.
    engine_.catalogue().require_trust_root();
    controller_.begin_task("Checking for updates...", true, 0, false);
    const PathString catalogue = new_temp_file("upd");

    VersionEntry entry;
    try {
        UpdateInfo& info = engine_.catalogue().fetch_update_info(wanted.branch, catalogue);
        if (start_self_update()) return 0;
        // std::invalid_argument (no such version) is the caller's mistake and
        // passes; an empty catalogue is a failed check like the fetch.
        entry = choose_version(info, wanted.version);
    } catch (const std::runtime_error& e) {
        // A player who asked for nothing is not bothered when the servers of
        // a working installation cannot be reached; an explicit request, a
        // custom server or an installation still being set up is.
        if (!wanted.branch.empty() || !wanted.version.empty() ||
            !engine_.config().update_url.empty() || engine_.config().version.empty())
            controller_.show_error(printable(e.what()));
        else
            controller_.log_error("No updates: %s", printable(e.what()).c_str());
        return 1;
    }

    const InstallConfig& config = engine_.config();
    if (entry.version == config.version) {
        controller_.show_result("Already up to date: " + printable(config.version));
        return 0;
    }
    // The offer shows the server's words: in their printable form, so that
    // no terminal escape or forged line reaches the player.
    if (arguments_.empty() && !config.version.empty() &&
        !answer_offer(
            controller_, offer_answer_,
            {printable(config.version), printable(entry.version), printable(entry.changelog_url)}))
        return 0;
    const std::string chosen =
        wanted.branch.empty() ? entry.version : wanted.branch + ":" + entry.version;
    return relaunch_elevated("update", {catalogue, to_native(chosen)});
}

uint32_t Application::run_update() {
    const PathString& catalogue = argument(0);
    const VersionRequest wanted = parse_version_spec(path_utf8(argument(1)));
    find_base_dir();
    start_log();
    engine_.load_config();
    engine_.catalogue().require_trust_root();
    if (wanted.branch == "testing" || engine_.config().branch == "testing") {
        controller_.set_debug_logging(true);
        controller_.log_debug("enabled debug logging");
    }
    // The launcher's file: the same rule on it gives the launcher's choice.
    const VersionEntry entry = choose_version(
        engine_.catalogue().load_update_info(catalogue, wanted.branch), wanted.version);
    fetch_zipdb(entry);
    engine_.open_db();
    engine_.update(wanted.branch, false);
    controller_.begin_task("Cleaning up...", false, 0, false);
    engine_.close_db();
    engine_.save_config();
    engine_.close_zipdb();
    controller_.show_info("Successfully updated to " + entry.version);
    report_results();
    return restart_result();
}

void Application::fetch_zipdb(const VersionEntry& entry) {
    const PathString path = new_temp_file("zdb");
    controller_.begin_task("Downloading version info...", true, entry.database_size, true);
    engine_.objects().download_from_any_server(entry.database_id, path, entry.database_size);
    engine_.load_zipdb(path);
}

bool Application::start_self_update() {
    const UpdateInfo& info = engine_.catalogue().update_info();
    if (!SelfUpdater::is_due(info, own_version())) return false;
    // The new updater keeps this program's file name; it stays in the
    // private temporary folder after the hand-over.
    const PathString fresh = join_path(temp_dir(), base_name(module_path()));
    SelfUpdater(controller_, engine_.objects()).fetch(info, fresh);
    const HandOver from{
        module_path(),
        current_process_id(),
        run_after_,
        command_,
        arguments_,
        base_dir_ ? std::optional<PathString>(absolute_path(*base_dir_)) : std::nullopt,
        offer_answer_};
    run_process(SelfUpdater::hand_over_arguments(fresh, from), false);
    // The last updater of the chain starts the product, not this one.
    run_after_ = false;
    return true;
}

uint32_t Application::restart_result() {
    return engine_.restart_required() ? ask_os_restart() : 0;
}

uint32_t Application::ask_os_restart() {
    static const char kMessage[] = "OS restart is required before running the game.";
    if (!controller_.ask_yes_no(std::string(kMessage) + " Restart now?")) return OS_RESTART_PENDING;
    try {
        restart_system(to_native(kMessage));
    } catch (const std::runtime_error& e) {
        // The update itself is complete; only the restart is left to the user.
        controller_.log_error("%s", e.what());
        controller_.show_info(std::string(kMessage) + " Please restart the computer.");
    }
    return OS_RESTART_PENDING;
}

}  // namespace orn::Updater
