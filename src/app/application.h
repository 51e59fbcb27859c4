// One run of the updater: the parsed command line, the engine, the working
// directories, and the command it runs. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/update_info.h"
#include "controller/controller.h"
#include "engine/engine.h"
#include "platform/path.h"

namespace orn::Updater {

// The command completed and the OS restart question was asked.
inline constexpr uint32_t OS_RESTART_PENDING = 10001;

// What the command line says. An option that needs a value but stands last
// is taken as a positional word.
struct CommandLine {
    std::string command;
    std::vector<PathString> arguments;
    bool run_after = false;
    bool apply = false;
    std::optional<PathString> lock_name;  // set by "--lockname", even to ""
    std::vector<std::string> keys;        // "--key HEX" of init, in order
    int32_t wait_pid = 0;
    std::optional<PathString> base_dir;  // "-b"/"--basedir DIR"
    bool write_dir = false;              // "-w"/"--writedir DIR" was given
    std::optional<std::string> server;   // "--server URL" of init
    std::vector<std::string> modules;    // "--module NAME" of init, in order
    // An option of init's own ("--server", "--module") that stood last
    // without its value; not taken as a word, since it is a usage error.
    std::string missing_value;
    // "--yes"/"--no" (the last one wins): the update offer's answer for
    // unattended runs; unset: the offer is asked.
    std::optional<bool> offer_answer;
};

// argv[0] is skipped. Logs "Invalid waitpid: %s" for a value without digits
// or outside 32 bits, keeping the previous value.
CommandLine parse_command_line(const std::vector<PathString>& argv, Controller& controller);

class Application {
  public:
    // argv[0] first. Parses the options, takes the lock, waits for a
    // predecessor; throws on failure (the entry point shows it). A lock name
    // that is not one plain file name (empty, ".", "..", a separator or a
    // control character) is a runtime_error "Invalid lock name ...": the lock
    // file must stay inside the private temporary folder.
    Application(Controller& controller, const std::vector<PathString>& argv,
                const std::string& user_agent);
    // Teardown: closes the zipdb, deletes the temporary files (errors logged).
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the command, then starts the product when asked; the exit code.
    uint32_t run();

    // Runs the handler of `command` for this process's role.
    uint32_t dispatch();
    // The command's one-line results (run_summary.h), on the console and in
    // the log.
    void report_results();
    // Starts this executable elevated with "--apply", the command and the
    // arguments, and returns its exit code.
    uint32_t relaunch_elevated(const std::string& command, const std::vector<PathString>& args);
    // Returns once this process holds the lock file at `path`.
    void acquire_lock(const PathString& path);

    // Locates the base directory and hands it to the engine: the folder of
    // "--basedir", which must hold autoupdate.cfg (init creates it), else
    // the current folder when it holds one, else the executable's folder or
    // the nearest one above holding one, else the current folder.
    void find_base_dir();
    PathString temp_dir();
    PathString new_temp_file(const std::string& prefix);
    void start_log();

    // The hotfix question for the installation above `old_updater`: only an
    // installed version 1.2.7.23097.351 is asked about, and a Yes runs that
    // updater's repair and waits for it (its exit code is not used). An
    // unreadable configuration is a DEBUG line and no question.
    void offer_hotfix_repair(const PathString& old_updater);

    // Asks whether to restart the OS now and, on Yes, asks the OS to. Always
    // OS_RESTART_PENDING: the work is done, and the product must not start
    // before the restart. A restart the OS refuses (POSIX: always, unless a
    // hook handles it) is logged and told to the user, never a failure.
    uint32_t ask_os_restart();

    Engine& engine() { return engine_; }
    const std::string& command() const { return command_; }
    const std::vector<PathString>& arguments() const { return arguments_; }
    bool run_after() const { return run_after_; }
    bool apply() const { return apply_; }
    int32_t wait_pid() const { return wait_pid_; }
    const std::optional<PathString>& lock_name() const { return lock_name_; }
    const std::optional<PathString>& base_dir_option() const { return base_dir_; }

  private:
    // arguments_[i], or the out-of-range error every handler reports.
    const PathString& argument(size_t i) const;

    // Writes the configuration, and with "--key" the trusted key file.
    uint32_t run_init();
    // Launcher: checks the catalogue, chooses a version, offers it and
    // relaunches "update" with the catalogue file (update_command.cpp).
    uint32_t run_update_request();
    // Applying copy: installs the version the launcher chose.
    uint32_t run_update();
    // Downloads the zipdb of `entry` into a temporary file and opens it.
    void fetch_zipdb(const VersionEntry& entry);
    // Launcher of "install": a first installation checks the catalogue
    // before relaunching (install_commands.cpp).
    uint32_t run_install_request();
    // Applying copy: installs the named modules of the installed version.
    uint32_t run_install();
    // Applying copy: installs the installed version again with repair rules.
    uint32_t run_repair();
    // Whether a newer updater has been started to take this run over; the
    // caller then ends with 0.
    bool start_self_update();
    // "selfupdate" in a freshly downloaded updater: has an applying copy
    // replace the old updater (arguments_[0]), reports, offers the hotfix
    // and restarts the old updater with the rest of arguments_ (self_update_commands.cpp).
    uint32_t run_self_update();
    // Applying copy of "selfupdate": puts this executable over arguments_[0].
    uint32_t run_self_update_apply();
    // The hand-over from the previous generation (upgrade_commands.cpp).
    uint32_t run_continue();
    uint32_t run_upgrade();
    uint32_t run_just_upgraded();
    // Copies this executable over `target`: quiet retries while it is locked,
    // then the user's Retry/Cancel.
    void replace_old_updater(const PathString& target);
    // The exit code of an applying copy that has finished its work: the
    // restart question's when a runtime installer asked for an OS restart.
    uint32_t restart_result();
    // Applying copy: uninstalls the named modules ("*": all) (module_commands.cpp).
    uint32_t run_uninstall();
    // Either role: records the present files of a module from a zipdb.
    uint32_t run_regfiles();
    // Offline: checks the installed files against the database without a
    // server and without writing into the installation (verify_command.cpp).
    uint32_t run_verify();

    Controller& controller_;
    Engine engine_;
    std::string command_;
    std::vector<PathString> arguments_;
    PathString temp_dir_;
    bool run_after_ = false;
    bool apply_ = false;
    std::vector<PathString> temp_files_;
    std::vector<std::string> keys_;
    std::optional<std::string> server_;
    std::vector<std::string> init_modules_;
    // "--basedir" as given: the applying copy gets it too.
    std::optional<PathString> base_dir_;
    // Start options; only used while constructing.
    std::optional<PathString> lock_name_;
    int32_t wait_pid_ = 0;
    std::optional<bool> offer_answer_;
};

// Searches `start` and its ancestors for a file called `name`; the directory
// that holds it (with its trailing separator, as parent_path gives it).
bool find_config_dir(const PathString& start, const PathString& name, PathString& out);

// The whole run, as the entry point does it: the exit code. Never throws.
// `prepare`, when given, sees the Application before its command runs: a
// seam for tests (the entry point passes none).
uint32_t run_updater(Controller& controller, const std::vector<PathString>& argv,
                     const std::function<void(Application&)>& prepare = nullptr);

// "ZYT_Updater/<version> (<os description>)"
std::string make_user_agent();

// What "--version" prints: "ZYT_updater <version> <architecture>, unsigned
// catalogues refused" (or "allowed" in a ZYT_ALLOW_UNSIGNED build).
std::string version_report();

}  // namespace orn::Updater
