/*
 * Maps the command word to the method that runs it, and holds init, the relaunch with "--apply"
 * and the wait for a lock file. Work on an installation is split between two processes: the first
 * one starts a copy of the program through relaunch_elevated, and that copy comes through dispatch
 * again with apply_ set and does the work. The copy's exit code becomes the result of the first
 * process.
 */
#include <stdexcept>

#include "app/application.h"
#include "app/init_options.h"
#include "app/run_summary.h"
#include "app/usage.h"
#include "catalogue/catalogue_verifier.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace orn::Updater {

// The process layer hands the applying copy's restart code on whole.
static_assert(OS_RESTART_PENDING == kRestartPendingExitCode);

// The first test must stay ahead of the others: it keeps run_uninstall and run_repair from running
// without "--apply", as neither checks that itself. Names are compared exactly, and whatever
// matches none ends as a usage error.
uint32_t Application::dispatch() {
    if (!apply_ && (command_ == "uninstall" || command_ == "repair"))
        return relaunch_elevated(command_, arguments_);
    if (command_ == "update") return apply_ ? run_update() : run_update_request();
    if (command_ == "install") return apply_ ? run_install() : run_install_request();
    if (command_ == "init") return run_init();
    if (command_ == "repair") return run_repair();
    if (command_ == "uninstall") return run_uninstall();
    if (command_ == "regfiles") return run_regfiles();
    if (command_ == "verify") return run_verify();
    if (command_ == "selfupdate") return apply_ ? run_self_update_apply() : run_self_update();
    if (command_ == "continue") return run_continue();
    if (command_ == "upgrade") return run_upgrade();
    if (command_ == "_just_upgraded") return run_just_upgraded();
    throw UsageError("Unknown command: " + command_, command_);
}

void Application::report_results() {
    for (const std::string& line : result_lines(command_, engine_.tally()))
        controller_.show_result(line);
}

// With base folder "game" and the words "repair beta", the copy is started as: program, --apply,
// --basedir, the absolute path of game, repair, beta.
uint32_t Application::relaunch_elevated(const std::string& command,
                                        const std::vector<PathString>& args) {
    controller_.begin_task("Waiting for " + command + " to complete...", false, 0, false);
    controller_.show_progress_bar(false);
    ArgumentList list{module_path(), to_native("--apply")};
    // Made absolute: the applying copy must find the same folder wherever
    // it starts.
    if (base_dir_) {
        list.push_back(to_native("--basedir"));
        list.push_back(absolute_path(*base_dir_));
    }
    list.push_back(to_native(command));
    list.insert(list.end(), args.begin(), args.end());
    return run_elevated(list);
}

// Tries once at once and then up to 60 times more, a second apart, so it gives up after about a
// minute. The waiting message appears only if the first try fails.
void Application::acquire_lock(const PathString& path) {
    const std::string text = path_utf8(path);
    controller_.log_debug("Acquiring lockfile %s", text.c_str());
    if (open_lock_file(path, false)) return;
    controller_.begin_task("Waiting for lock...", true, 0, false);
    for (int attempt = 0; attempt < 60; ++attempt) {
        controller_.sleep(1.0f);
        if (open_lock_file(path, false)) return;
    }
    throw std::runtime_error("Can't acquire lock " + text);
}

uint32_t Application::run_init() {
    const std::string lang = arguments_.size() > 0 ? path_utf8(arguments_[0]) : "EN";
    const std::string arch = arguments_.size() > 1 ? path_utf8(arguments_[1]) : architecture_name();
    // Every key is checked before anything is written.
    std::string key_text;
    for (const std::string& key : keys_) {
        try {
            // A value that parses to no key or to several is refused too. The throw is caught just
            // below, so it gets the same message as an error from parse_keys.
            if (CatalogueVerifier::parse_keys(key).size() != 1)
                throw std::invalid_argument("one key of 64 hex digits is required");
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("Invalid trusted key \"" + printable(key) +
                                     "\" for init --key: " + e.what());
        }
        key_text += key + "\n";
    }
    if (server_) {
        const std::string problem = server_url_problem(*server_);
        if (!problem.empty())
            throw UsageError("Invalid --server \"" + printable(*server_) + "\": " + problem,
                             command_);
    }
    for (const std::string& module : init_modules_) {
        if (module.empty()) throw UsageError("--module needs a module name", command_);
    }
    // The first step that may touch the disk: for init it creates a missing folder, so the checks
    // have to stay above it.
    find_base_dir();
    engine_.load_config();
    InstallConfig& config = engine_.config();
    config.lang = lang;
    config.arch = arch;
    // Server and modules keep their loaded values unless given, whereas language and architecture
    // are set every time, to the defaults if need be.
    if (server_) config.update_url = *server_;
    if (!init_modules_.empty()) config.modules = init_modules_;
    engine_.open_db();
    engine_.close_db();
    engine_.save_config();
    if (!keys_.empty()) engine_.save_trusted_keys(key_text);
    controller_.show_info(init_summary(path_utf8(engine_.base_dir()), config, keys_.size()));
    return 0;
}

}  // namespace orn::Updater
