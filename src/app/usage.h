// What the updater says about its own use: the help text, each command's
// usage line, and the error for a command line that cannot be run. Pure
// text; nothing here touches an installation.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/path.h"

namespace orn::Updater {

// A command line that cannot be run as written. The message ends with the
// usage line of the command (or the summary of all commands).
class UsageError : public std::runtime_error {
  public:
    UsageError(const std::string& problem, const std::string& command);
};

// What the command line asks for before any installation is looked at.
enum class InfoRequest { none, help, version };

// "--help", "-h" or the command word "help" ask for help, "--version" for
// the version report, anywhere on the line except as the value of an option
// that takes one; help wins when both are asked.
InfoRequest info_request(const std::vector<PathString>& argv);

// The whole help: commands, options, exit codes, where the log is.
std::string help_text();

// "Usage: ZYT_updater <command line of `command`>"; the summary of all
// commands for a command the updater does not know.
std::string command_usage(const std::string& command);

}  // namespace orn::Updater
