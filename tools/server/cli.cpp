/*
 * Runs the update server from a command line until a signal stops it. Arguments are parsed into a
 * CommandLine first, and a bad one ends the run before any file or socket is opened. After that
 * the access log is set up, the signal handlers are installed and the server starts; the calling
 * thread then only polls g_stop, which the handlers set. Errors become one message on `err` and
 * exit code 1.
 */
#include "cli.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orn::Server {

namespace {

// Any of the server's threads may take the signal, and the main thread polls
// the flag: a lock-free atomic is both safe in a handler and visible across
// threads, which a volatile sig_atomic_t is not.
std::atomic<int> g_stop{0};
// Stops the build where an atomic int would need a lock, since a handler that interrupts the
// lock's holder could deadlock.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

// Parses a whole decimal number from 0 to `max`. from_chars accepts no blanks and no sign for an
// unsigned value, so " 5", "+5" and "-1" fail; "80x" fails because parsing stops before the end,
// and a value beyond 64 bits sets `ec`.
uint64_t number(const std::string& option, const std::string& text, uint64_t max) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) {
        throw std::invalid_argument(option + ": not a number up to " + std::to_string(max) + ": " +
                                    text);
    }
    return value;
}

// Every connection holds a thread; the time-outs are whole days at most.
constexpr uint64_t kMaxThreads = 4096;
constexpr uint64_t kMaxSeconds = 86400;
// A latency beyond a minute would only look like a dead server.
constexpr uint64_t kMaxMilliseconds = 60000;

// For limits where 0 would leave the server unable to serve anything.
uint64_t at_least_one(const std::string& option, const std::string& text, uint64_t max) {
    const uint64_t value = number(option, text, max);
    if (value == 0) {
        throw std::invalid_argument(option + ": must be at least 1");
    }
    return value;
}

}  // namespace

// The "see below" of --fault refers to the text of fault_help(), which run_server prints straight
// after this one. The bulk defaults equal kBulkMaxBody and kBulkMaxIds of bulk_limits.h but are
// typed out, so this text does not follow a change there.
const char* usage_text() {
    return "Usage: zyt_server --store DIR [options]\n"
           "Serves an update store: GET /zyt/versions/BRANCH, GET /zyt/objects/XX/ID\n"
           "and bulk POST /zyt/objects/.\n"
           "\n"
           "  --store DIR          the store folder (objects/, versions/)\n"
           "  --bind ADDR          IP address to listen on (default 127.0.0.1)\n"
           "  --port N             port (default 0: a free one)\n"
           "  --access-log FILE    append access-log lines to FILE (default: stderr)\n"
           "  --max-body BYTES     largest bulk request body (default 1048576)\n"
           "  --max-ids N          most ids in one bulk request (default 4096)\n"
           "  --max-pending-bodies BYTES\n"
           "                       request bodies being received at once, in all;\n"
           "                       one that would go beyond gets 503 (default\n"
           "                       67108864)\n"
           "  --max-connections N  connections served at once (default 256)\n"
           "  --max-per-address N  connections from one client address (default 32)\n"
           "  --request-timeout S  seconds a request may take to arrive whole from its\n"
           "                       first byte, and a reply may go without progress\n"
           "                       (default 15)\n"
           "  --idle-timeout S     seconds a kept-alive connection may wait for its\n"
           "                       next request's first byte (default 300)\n"
           "  --latency MS         wait MS milliseconds before every reply (default 0)\n"
           "  --fault RULE         switch a fault on (repeatable, see below)\n"
           "  --fault-file FILE    more fault rules, re-read on every request\n"
           "  --help               this text\n"
           "\n"
           "Prints \"listening on http://ADDR:PORT/\" once it serves; stops cleanly on\n"
           "SIGTERM or SIGINT. Exit codes: 0 stopped or --help, 1 error.\n"
           "\n";
}

// Reads the arguments as option and value pairs from left to right. A repeated option overwrites
// its earlier value, except --fault, which adds a rule each time. Throws std::invalid_argument
// with a message meant for the user.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    bool have_store = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            // Returns at once, so help works without --store and whatever follows it is not
            // checked.
            cl.help = true;
            return cl;
        }
        // Apart from help, each option takes a value, so a last argument standing alone is an
        // error; the "--" prefix only decides the wording.
        if (i + 1 >= args.size()) {
            throw std::invalid_argument(a.rfind("--", 0) == 0 ? a + " needs a value"
                                                              : "unexpected argument: " + a);
        }
        // The next argument is taken as the value whatever it looks like: "--store --help" names a
        // folder called "--help".
        const std::string& v = args[++i];
        if (a == "--store") {
            cl.options.store = to_native(v);
            have_store = true;
        } else if (a == "--bind") {
            cl.options.bind = v;
        } else if (a == "--port") {
            // The bound of 65535 makes the cast to 16 bits lossless; the casts to unsigned below
            // rely on their bounds in the same way.
            cl.options.port = static_cast<uint16_t>(number(a, v, 65535));
        } else if (a == "--access-log") {
            cl.access_log = v;
        } else if (a == "--max-body") {
            cl.options.max_body = number(a, v, UINT64_MAX);
        } else if (a == "--max-ids") {
            cl.options.max_ids = number(a, v, UINT64_MAX);
        } else if (a == "--max-pending-bodies") {
            cl.options.max_pending_bodies = at_least_one(a, v, UINT64_MAX);
        } else if (a == "--max-connections") {
            cl.options.max_connections = static_cast<unsigned>(at_least_one(a, v, kMaxThreads));
        } else if (a == "--max-per-address") {
            cl.options.max_connections_per_address =
                static_cast<unsigned>(at_least_one(a, v, kMaxThreads));
        } else if (a == "--request-timeout") {
            cl.options.request_timeout = static_cast<unsigned>(at_least_one(a, v, kMaxSeconds));
        } else if (a == "--idle-timeout") {
            cl.options.idle_timeout = static_cast<unsigned>(at_least_one(a, v, kMaxSeconds));
        } else if (a == "--latency") {
            cl.options.latency_ms = static_cast<unsigned>(number(a, v, kMaxMilliseconds));
        } else if (a == "--fault") {
            cl.options.faults.add(FaultSet::parse_rule(v));
        } else if (a == "--fault-file") {
            cl.options.fault_file = to_native(v);
        } else {
            throw std::invalid_argument("unknown option: " + a);
        }
    }
    if (!have_store) {
        throw std::invalid_argument("--store is required");
    }
    return cl;
}

// Blocks until a stop signal arrives or the server fails. `on_ready`, if set, runs on this thread
// once the server has started and its address has been printed.
int run_server(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<void()>& on_ready) {
    CommandLine cl;
    try {
        cl = parse_command_line(args);
    } catch (const std::invalid_argument& e) {
        err << "zyt_server: " << e.what() << "\n(see zyt_server --help)" << std::endl;
        return 1;
    }
    if (cl.help) {
        out << usage_text() << fault_help() << std::flush;
        return 0;
    }

    // Declared outside the try block so that it outlives the server, whose access-log callback
    // writes through a pointer to it.
    std::ofstream log_file;
    std::ostream* log = &err;
    if (!cl.access_log.empty()) {
        // Append mode keeps the lines of earlier runs.
        log_file.open(cl.access_log, std::ios::app);
        if (!log_file) {
            err << "zyt_server: can't open access log " << cl.access_log << std::endl;
            return 1;
        }
        log = &log_file;
    }
    // Captures the pointer by value, and std::endl flushes each line so that the log can be
    // followed live.
    cl.options.access_log = [log](const std::string& line) { *log << line << std::endl; };

    // Cleared before the handlers go in, so a stop from an earlier call in this process does not
    // end this one. Since they are in place before the server starts, a signal during start-up is
    // remembered and ends the loop below on its first test.
    g_stop = 0;
    auto old_term = std::signal(SIGTERM, &on_stop_signal);
    auto old_int = std::signal(SIGINT, &on_stop_signal);
    int code = 0;
    try {
        UpdateServer server(cl.options);
        server.start();
        // Flushed at once, so a parent process reading this through a pipe can learn the address
        // without delay.
        out << "listening on " << server.base_url() << std::endl;
        if (on_ready) {
            on_ready();
        }
        // The handler does nothing but set the flag, so a stop is noticed up to 50 ms late.
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        server.stop();
    } catch (const std::exception& e) {
        err << "zyt_server: " << e.what() << std::endl;
        code = 1;
    }
    // Reached after a normal stop and after a caught error, so the caller gets its own signal
    // handlers back either way.
    std::signal(SIGTERM, old_term);
    std::signal(SIGINT, old_int);
    return code;
}

}  // namespace orn::Server
