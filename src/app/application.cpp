/*
 * Turns a command line into one updater run and its outcome into an exit code. run_updater builds
 * an Application, whose constructor parses the options, refuses bad usage, takes the lock and
 * waits for the predecessor, in that order. run then dispatches the command and may start the
 * product afterwards. Failures travel as exceptions up to run_updater, which shows them and
 * returns 1, or 2 for a cancel. The base directory lives in the engine, so find_base_dir has to
 * come before start_log and before the launch step in run.
 */
#include "app/application.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "app/usage.h"
#include "catalogue/trust_policy.h"
#include "config/version_number.h"
#include "engine/file_info_parser.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/temp_files.h"

namespace orn::Updater {

namespace {

// strtol-style: leading blanks and a sign, digits up to the first other
// character. False when there is no digit or the value leaves 32 bits.
bool parse_int32(const std::string& text, int32_t& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    // The explicit bounds matter where long has 64 bits; where it has 32, ERANGE alone reports the
    // overflow. "12abc" gives 12, while "abc" leaves end at begin and fails without touching out.
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// The lock file lives in the private temporary folder: its name must not
// lead out of it (separators, "." and "..") nor carry control characters
// into the log.
void check_lock_name(const PathString& name) {
    bool plain = !name.empty() && name != to_native(".") && name != to_native("..");
    for (PathChar c : name) {
        // PathChar may be a signed type. Without the conversion a UTF-8 byte such as 0xC3 would be
        // negative, fall below 0x20 and be refused.
        const auto u = static_cast<std::make_unsigned_t<PathChar>>(c);
        if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F) plain = false;
    }
    if (plain) return;
    std::string shown;
    for (unsigned char c : path_utf8(name)) {
        if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            shown += "\\x";
            // The high half of the byte comes first, then the low half: 0x0A gives digits 0 and
            // 10, shown as \x0a. The unsigned loop variable keeps both indexes within 0 to 15.
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    throw std::runtime_error("Invalid lock name \"" + shown + "\": a plain file name is required");
}

}  // namespace

Application::Application(Controller& controller, const std::vector<PathString>& argv,
                         const std::string& user_agent)
    : controller_(controller), engine_(controller) {
    CommandLine cl = parse_command_line(argv, controller_);
    command_ = std::move(cl.command);
    arguments_ = std::move(cl.arguments);
    run_after_ = cl.run_after;
    apply_ = cl.apply;
    lock_name_ = std::move(cl.lock_name);
    keys_ = std::move(cl.keys);
    server_ = std::move(cl.server);
    init_modules_ = std::move(cl.modules);
    base_dir_ = std::move(cl.base_dir);
    wait_pid_ = cl.wait_pid;
    offer_answer_ = cl.offer_answer;
    engine_.set_user_agent(user_agent);
    // Without a command word the run is an update followed by the product's start. This stands
    // before the usage checks so that their errors carry a command name.
    if (command_.empty()) {
        command_ = "update";
        run_after_ = true;
    }
    // Refused before any lock or wait: nothing has been touched yet.
    if (cl.write_dir)
        throw UsageError(
            "--writedir is not supported: the updater writes only into the installation "
            "folder (choose it with --basedir DIR)",
            command_);
    if (!cl.missing_value.empty()) throw UsageError(cl.missing_value + " needs a value", command_);
    // When both options were given, the message names --server.
    if ((server_ || !init_modules_.empty()) && command_ != "init")
        throw UsageError(std::string(server_ ? "--server" : "--module") +
                             " belongs to init; edit autoupdate.cfg to change it afterwards",
                         command_);
    if (lock_name_) {
        // The name has to pass before it is joined to the temporary folder, because acquire_lock
        // gets only the finished path.
        check_lock_name(*lock_name_);
        acquire_lock(join_path(temp_dir(), *lock_name_));
    }
    // Zero means no wait. It is also what remains when the only --waitpid value could not be
    // parsed.
    if (wait_pid_ != 0) {
        controller_.begin_task("Waiting for parent process to exit...", true, 0, false);
        if (!controller_.wait_for_process(static_cast<uint32_t>(wait_pid_), 120.0f))
            throw std::runtime_error("Failed to wait for parent process to exit");
    }
    controller_.begin_task("Initializing...", false, 0, false);
}

// The zipdb is closed first because it may be open on one of the temporary files, and Windows does
// not normally delete a file that is still open. One failed deletion is logged and the loop goes
// on with the next path.
Application::~Application() {
    engine_.close_zipdb();
    for (const auto& path : temp_files_) {
        try {
            delete_file(path);
        } catch (const std::runtime_error& e) {
            // A failing log must not escape a destructor.
            try {
                controller_.log_error("Can't delete temp file: %s", e.what());
            } catch (...) {
            }
        }
    }
}

// Options are recognised at any position; the first other word becomes the command and later ones
// its arguments. So "--run init a" gives run_after, command "init" and one argument, while a final
// "--key" after "init" ends up as an argument. Usage errors are only recorded here, and the
// constructor raises them.
CommandLine parse_command_line(const std::vector<PathString>& argv, Controller& controller) {
    CommandLine cl;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string arg = path_utf8(argv[i]);
        const bool has_value = i + 1 < argv.size();
        if (has_value && (arg == "-b" || arg == "--basedir")) {
            // The next word is taken as it stands, even if it looks like an option: "--basedir
            // --run" names a folder "--run" and does not set run_after.
            cl.base_dir = argv[++i];
        } else if (has_value && (arg == "-w" || arg == "--writedir")) {
            ++i;
            cl.write_dir = true;
        } else if (arg == "--server" || arg == "--module") {
            if (!has_value) {
                cl.missing_value = arg;
            } else if (arg == "--server") {
                cl.server = path_utf8(argv[++i]);
            } else {
                cl.modules.push_back(path_utf8(argv[++i]));
            }
        } else if (arg == "--run") {
            cl.run_after = true;
        } else if (has_value && arg == "--key") {
            cl.keys.push_back(path_utf8(argv[++i]));
        } else if (has_value && arg == "--lockname") {
            cl.lock_name = argv[++i];
        } else if (arg == "--apply") {
            cl.apply = true;
        } else if (arg == "--yes" || arg == "--no") {
            cl.offer_answer = arg == "--yes";
        } else if (has_value && arg == "--waitpid") {
            const std::string value = path_utf8(argv[++i]);
            if (!parse_int32(value, cl.wait_pid))
                controller.log_error("Invalid waitpid: %s", value.c_str());
        } else if (cl.command.empty()) {
            cl.command = arg;
        } else {
            cl.arguments.push_back(argv[i]);
        }
    }
    return cl;
}

const PathString& Application::argument(size_t i) const {
    // The message counts from one: argument(0) on an empty list reports "missing argument 1".
    if (i >= arguments_.size())
        throw UsageError(command_ + ": missing argument " + std::to_string(i + 1), command_);
    return arguments_[i];
}

uint32_t Application::run() {
    uint32_t result = dispatch();
    // Looked up only after dispatch, so it reflects the configuration the command left in the
    // engine.
    const std::string& launch = engine_.config().launch;
    // Any returned code except the pending restart lets the product start, even a nonzero one; an
    // exception from dispatch skips this step.
    if (run_after_ && result != OS_RESTART_PENDING && !launch.empty()) {
        // The name arrives with a version's manifest: it may only name a
        // program inside the installation.
        if (!is_safe_relative_name(launch))
            throw std::runtime_error("Can't run " + printable(launch) +
                                     ": not a file of the installation");
        run_process({join_path(engine_.base_dir(), to_native(launch))}, false);
    }
    return result;
}

bool find_config_dir(const PathString& start, const PathString& name, PathString& out) {
    // The nearest match wins, and the climb ends when parent_path gives an empty path. On failure
    // out keeps its old value, which find_base_dir relies on by passing a separate variable.
    for (PathString d = start; !d.empty(); d = parent_path(d)) {
        if (path_exists(join_path(d, name))) {
            out = d;
            return true;
        }
    }
    return false;
}

void Application::find_base_dir() {
    const PathString cfg = to_native(installation_names::kConfig);
    if (base_dir_) {
        const PathString dir = absolute_path(*base_dir_);
        // init is the command that writes the configuration, so it cannot be asked to find one
        // here.
        if (command_ == "init") {
            create_directories(dir);
        } else if (!is_regular_file(join_path(dir, cfg))) {
            throw std::runtime_error("No " + std::string(installation_names::kConfig) + " in " +
                                     path_utf8(dir) +
                                     ": --basedir must name an installation folder (create "
                                     "one with: ZYT_updater --basedir DIR init)");
        }
        engine_.set_base_dir(dir);
        // An explicit folder never falls back to the search below.
        return;
    }
    // The current folder stays the answer when neither search finds a configuration; that is no
    // error at this point.
    PathString dir = current_directory();
    if (!path_exists(join_path(dir, cfg))) {
        PathString found;
        if (find_config_dir(parent_path(module_path()), cfg, found)) dir = found;
    }
    engine_.set_base_dir(dir);
}

PathString Application::temp_dir() {
    // The platform's folder is already private to this user and this
    // program; it is created on demand.
    if (temp_dir_.empty()) temp_dir_ = temp_directory();
    return temp_dir_;
}

PathString Application::new_temp_file(const std::string& prefix) {
    PathString path = temp_file_name(temp_dir(), to_native(prefix));
    // Registered before the caller sees the path, so the destructor removes the file even if the
    // caller throws.
    temp_files_.push_back(path);
    return path;
}

void Application::start_log() {
    const PathString log = join_path(engine_.base_dir(), to_native(installation_names::kLog));
    uint64_t size = 0;
    // Rotation starts at exactly 65536 bytes; a log of 65535 bytes is still continued. It has to
    // happen before open_log, which would otherwise hold the file being moved.
    if (get_file_info(log, &size, nullptr) && size >= 65536) {
        const PathString old =
            join_path(engine_.base_dir(), to_native(installation_names::kOldLog));
        // A single older log is kept: the previous one makes way for the current one.
        if (is_regular_file(old)) delete_file(old);
        move_file(log, old);
    }
    controller_.open_log(log);
}

std::string make_user_agent() {
    return "ZYT_Updater/" + format_version(own_version()) + " (" + os_description() + ")";
}

std::string version_report() {
    return "ZYT_updater " + format_version(own_version()) + " " + architecture_name() + ", " +
           unsigned_policy_text(build_unsigned_policy());
}

uint32_t run_updater(Controller& controller, const std::vector<PathString>& argv,
                     const std::function<void(Application&)>& prepare) {
    uint32_t code = 0;
    try {
        const std::string user_agent = make_user_agent();
        controller.log_info("%s", user_agent.c_str());
        controller.log_info("%s", unsigned_policy_text(build_unsigned_policy()));
        const std::string cmdline = path_utf8(build_command_line(argv, 0));
        controller.log_info("cmdline: %s", cmdline.c_str());
        // Lives inside the try block, so its destructor has closed the zipdb and removed the
        // temporary files before a handler shows the message.
        Application app(controller, argv, user_agent);
        app.engine().catalogue().add_default_servers();
        // Runs after the default servers are added, so the hook can still change them before the
        // command uses them.
        if (prepare) prepare(app);
        code = app.run();
    } catch (const UserCancelled&) {
        // Showing the message may itself throw. The inner handlers swallow that, so the exit code
        // is still returned.
        try {
            controller.log_info("Cancelled by user.");
            controller.show_cancelled();
        } catch (...) {
        }
        code = 2;
    } catch (const UsageError& e) {
        try {
            // Its lines are the updater's own text and the player's words:
            // each line printable, the line breaks kept.
            std::string shown;
            const std::string text = e.what();
            // The bound is inclusive so that a final empty line survives. For "a\n" the passes
            // start at 0 and 2, giving "a" and then a line break with nothing after it; an empty
            // text makes one pass.
            for (size_t start = 0; start <= text.size();) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                if (start > 0) shown += '\n';
                shown += printable(std::string_view(text).substr(start, end - start));
                start = end + 1;
            }
            controller.show_error(shown);
        } catch (...) {
        }
        code = 1;
    } catch (const std::exception& e) {
        try {
            // Messages carry server text (a catalogue's JSON, a version):
            // no terminal escape may reach the screen.
            controller.show_error(printable(e.what()));
        } catch (...) {
        }
        code = 1;
    }
    return code;
}

}  // namespace orn::Updater
