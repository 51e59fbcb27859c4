// Running the real programs from a release benchmark: the updater, the
// publisher, the servers and the peers, each as a child process whose output
// goes to a log in the work folder and whose wall time and peak RSS come
// from wait4. Single-threaded; a failed program ends the benchmark, since a
// figure against a failed run means nothing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace bench {

namespace fs = std::filesystem;

struct Child {
    int code = -1;
    double seconds = 0;
    long max_rss_kib = 0;  // the largest of the process and the children it waited for
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv[0] (a path) in `cwd` with stdout and stderr appended to `out`
// and stdin from /dev/null; without a display, so the updater stays on the
// console.
inline pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) {
    std::fflush(nullptr);  // or the child repeats what is still buffered
    const pid_t pid = fork();
    if (pid == 0) {
        // A benchmark stopped by a time limit leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        FILE* o = std::freopen(out.c_str(), "a", stdout);
        if (o) dup2(fileno(stdout), STDERR_FILENO);
        if (!std::freopen("/dev/null", "r", stdin)) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Runs to the end; the rusage of wait4 covers the children it waited for,
// so the updater's figure includes its applying copy.
inline Child run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& log) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, cwd, log);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Child c;
    c.seconds = seconds_since(start);
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.max_rss_kib = usage.ru_maxrss;
    if (c.code != 0) {
        std::fprintf(stderr, "%s failed (%d); see %s\n", argv.back().c_str(), c.code, log.c_str());
        std::exit(1);
    }
    return c;
}

inline Child run_shell(const std::string& command, const fs::path& log) {
    return run({"/bin/sh", "-c", command}, {}, log);
}

// A port nobody listens on now (the kernel's choice); for servers that need
// one on their command line.
inline int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A server child, stopped with SIGTERM when this goes.
class Server {
  public:
    Server(const std::vector<std::string>& argv, const fs::path& out)
        : pid_(spawn(argv, {}, out)) {}
    ~Server() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

  private:
    pid_t pid_;
};

// zyt_server on a free port of 127.0.0.1; base() is its http://.../ address.
class StoreServer {
  public:
    StoreServer(const fs::path& build, const fs::path& store, const fs::path& work,
                const std::string& name)
        : server_({(build / "tools/zyt_server").string(), "--store", store.string(), "--access-log",
                   (work / (name + ".access.log")).string()},
                  work / (name + ".out")),
          log_(work / (name + ".access.log")) {
        for (int i = 0; i < 200 && base_.empty(); ++i) {
            const std::string out = slurp(work / (name + ".out"));
            const size_t at = out.find("http://");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                base_ = out.substr(at, out.find('\n', at) - at);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (base_.empty()) {
            std::fprintf(stderr, "zyt_server did not start\n");
            std::exit(1);
        }
    }
    const std::string& base() const { return base_; }
    const fs::path& access_log() const { return log_; }

  private:
    Server server_;
    fs::path log_;
    std::string base_;
};

// An rsync daemon on 127.0.0.1 serving `folder` as the module "release".
class RsyncDaemon {
  public:
    RsyncDaemon(const fs::path& folder, const fs::path& work)
        : port_(free_port()), server_(start(folder, work, port_), work / "rsyncd.out") {
        for (int i = 0; i < 200 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!accepts(port_)) {
            std::fprintf(stderr, "the rsync daemon did not start\n");
            std::exit(1);
        }
    }
    std::string url() const { return "rsync://127.0.0.1:" + std::to_string(port_) + "/release/"; }

  private:
    static std::vector<std::string> start(const fs::path& folder, const fs::path& work, int port) {
        const fs::path conf = work / "rsyncd.conf";
        std::ofstream(conf) << "use chroot = no\n"
                            << "pid file = " << (work / "rsyncd.pid").string() << "\n"
                            << "log file = " << (work / "rsyncd.log").string() << "\n"
                            << "[release]\n"
                            << "path = " << folder.string() << "\n"
                            << "read only = yes\n";
        return {"/usr/bin/rsync",
                "--daemon",
                "--no-detach",
                "--address=127.0.0.1",
                "--config=" + conf.string(),
                "--port=" + std::to_string(port)};
    }
    int port_;
    Server server_;
};

}  // namespace bench
