/*
 * Builds the usage texts from one constant table of commands and scans a raw command line for a
 * help or version request. The whole table goes into the summary, which the full help extends with
 * options and exit codes. A single command's usage line comes from its row, and an unknown name
 * gets the summary instead. UsageError puts the same text into its message when it is constructed.
 * The tables are constant, so the calls need no order.
 */
#include "app/usage.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/process.h"

namespace orn::Updater {

namespace {

// One row of the help. The name and arguments also form the command's own usage line, so a change
// to them shows in both places; the meaning appears in the summary alone.
struct CommandHelp {
    const char* name;
    const char* arguments;
    const char* meaning;
};

// The commands a player types; the ones the updater passes to its own
// copies (selfupdate, continue, upgrade) are left out of the help.
constexpr std::array<CommandHelp, 6> kCommands{{
    {"init", "[LANG [ARCH]] [--server URL] [--module NAME]... [--key HEX]",
     "create autoupdate.cfg in the installation folder"},
    {"update", "[[BRANCH:]VERSION]", "install the newest (or the named) version; the default"},
    {"install", "MODULE...", "add modules of the installed version"},
    {"uninstall", "MODULE... | *", "remove installed modules (* removes all)"},
    {"repair", "[BRANCH]", "check every file and fetch what is damaged or missing"},
    {"regfiles", "ZIPDB MODULE", "record a module's files from a zipdb as installed"},
}};

// The ones the parser knows without listing them for players.
constexpr std::array<const char*, 4> kInternal{"selfupdate", "continue", "upgrade",
                                               "_just_upgraded"};

// The match is exact and case-sensitive. The pointer leads into the constant table and stays
// valid; null means the name is not listed there, which is also the answer for the internal
// commands.
const CommandHelp* find_command(const std::string& name) {
    for (const CommandHelp& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string summary() {
    std::string text = "Usage: ZYT_updater [options] [command [arguments...]]\nCommands:\n";
    for (const CommandHelp& c : kCommands) {
        text += "  ";
        text += c.name;
        text += " ";
        text += c.arguments;
        text += "\n      ";
        text += c.meaning;
        text += "\n";
    }
    text +=
        "  help, --help, -h\n      this text\n"
        "  --version\n      version, architecture, whether unsigned catalogues are allowed\n";
    return text;
}

// info_request() skips the word after each of these options. An option missing here would have its
// value read as a command word or as a request for help.
bool takes_value(std::string_view arg) {
    return arg == "-b" || arg == "--basedir" || arg == "-w" || arg == "--writedir" ||
           arg == "--key" || arg == "--lockname" || arg == "--waitpid" || arg == "--server" ||
           arg == "--module";
}

}  // namespace

// The base class gets the finished message, so what() already holds the problem, a line break and
// the usage text.
UsageError::UsageError(const std::string& problem, const std::string& command)
    : std::runtime_error(problem + "\n" + command_usage(command)) {}

InfoRequest info_request(const std::vector<PathString>& argv) {
    InfoRequest request = InfoRequest::none;
    bool command_seen = false;
    // Starts at 1 because argv[0] is the program itself.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string arg = path_utf8(argv[i]);
        // An option at the very end has no value to skip and falls through to the other tests.
        if (takes_value(arg) && i + 1 < argv.size()) {
            ++i;
        } else if (arg == "--help" || arg == "-h" || (!command_seen && arg == "help")) {
            // Help returns at once while a version request is only remembered, so "--version -h"
            // still ends as help.
            return InfoRequest::help;
        } else if (arg == "--version") {
            request = InfoRequest::version;
        } else if (arg.rfind("--", 0) != 0 || arg == "--") {
            // From here on a plain "help" is an argument: in "install help" it names a module.
            command_seen = true;
        }
    }
    return request;
}

// With a code of 10001 the text shows 17 for POSIX, since 10001 = 39 * 256 + 17.
std::string help_text() {
    std::string text = summary();
    text +=
        "Without a command the updater updates the installation and starts the game.\n"
        "Options (anywhere on the line):\n"
        "  -b, --basedir DIR  the installation folder (default: the current folder if it\n"
        "                     holds autoupdate.cfg, else the updater's folder or one above)\n"
        "  --run              start the game afterwards\n"
        "  --console          stay on the console even when a display is available\n"
        "  --lockname NAME    take turns with other runs on a lock of that name\n"
        "  --waitpid PID      wait for that process to end first\n"
        "Exit codes: 0 done, 1 failed, 2 cancelled, ";
    // A POSIX exit status keeps only the low byte of the code.
    text += std::to_string(kRestartPendingExitCode) + " (" +
            std::to_string(kRestartPendingExitCode & 0xFF) + " on POSIX)";
    text +=
        " done, restart pending: the computer must restart before the game\n"
        "Log: autoupdate_log.txt in the installation folder.\n";
    return text;
}

std::string command_usage(const std::string& command) {
    if (const CommandHelp* c = find_command(command))
        return std::string("Usage: ZYT_updater ") + c->name + " " + c->arguments;
    // Tried after the public table; these names get a note in place of an argument list.
    for (const char* name : kInternal)
        if (command == name)
            return std::string("Usage: ZYT_updater ") + name + " (started by the updater itself)";
    return summary();
}

}  // namespace orn::Updater
