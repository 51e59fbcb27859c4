// The command line of zyt_server, apart from main() so tests can run it.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "server.h"

namespace orn::Server {

struct CommandLine {
    ServerOptions options;
    std::string access_log;  // empty: stderr
    bool help = false;
};

// std::invalid_argument with a message for the user on a bad command line.
CommandLine parse_command_line(const std::vector<std::string>& args);

const char* usage_text();

// Runs the server until SIGTERM or SIGINT. Prints "listening on URL" on
// `out` (flushed) once it accepts connections, then calls `on_ready` (if
// any). Returns the exit code: 0 after a clean stop or --help, 1 on an error
// (reported on `err`). Installs the signal handlers for its duration.
int run_server(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<void()>& on_ready = {});

}  // namespace orn::Server
