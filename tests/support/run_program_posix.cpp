/*
 * Starts a program with fork and execv, wired to two pipes, and gathers its stdout and stderr into
 * one string. The constructor launches it and feeds stdin, read_until can then wait for a piece of
 * output, and wait() collects the rest with the exit status. Both readers share output_ and the
 * pipe's read end, so what read_until consumed is still part of the final result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/run_program.h"

namespace orn::test {

Program::Program(const std::vector<std::string>& argv, const ProgramOptions& options)
    : program_(argv.empty() ? std::string() : argv[0]), timeout_seconds_(options.timeout_seconds) {
    int out[2], in[2];
    // O_CLOEXEC closes these descriptors at exec, so programs started later do not hold a pipe
    // open and delay its end of file. The dup2 copies on 0, 1 and 2 do not inherit the flag and
    // survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (const auto& e : options.env) {
            auto eq = e.find('=');
            std::string name = e.substr(0, eq);
            // "DISPLAY=" has its '=' at 7 in a size of 8, so the name is unset; "A=b" sets A to b.
            if (eq == e.size() - 1)
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // There is no PATH search, and a relative argv[0] resolves against the new cwd, since
        // chdir came first. If exec fails, the child ends with 127, while 126 marks a failed
        // chdir.
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    if (!options.input.empty()) {
        ssize_t ignored = write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    close(in[1]);
    pid_ = pid;
    out_fd_ = out[0];
}

Program::~Program() {
    if (!waited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(out_fd_);
    }
}

bool Program::read_until(const std::string& needle, double seconds, std::string* seen) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // The whole of output_ is searched, so text split across two reads is found.
    while (output_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) break;
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<size_t>(n));
    }
    if (seen) *seen = output_;
    return output_.find(needle) != std::string::npos;
}

ProgramResult Program::wait() {
    ProgramResult result;
    // A second call returns an empty output and exit_code -1.
    if (waited_) return result;
    result.output = std::move(output_);
    waited_ = true;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds_ * 1000));
    bool killed = false;
    for (;;) {
        pollfd p{out_fd_, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r > 0) {
            char buffer[4096];
            ssize_t n = read(out_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        // After the kill the loop keeps reading until end of file, so output written before the
        // timeout is kept.
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            killed = true;
        }
    }
    close(out_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    // exit(3) gives 3; death by a signal or the timeout gives -1.
    result.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    // A race in a program of the thread-sanitized build fails the test even
    // where the test does not look at how the program ended.
    if (result.output.find("WARNING: ThreadSanitizer:") != std::string::npos)
        ADD_FAILURE() << program_ << " reported a race:\n" << result.output;
    return result;
}

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    return Program(argv, options).wait();
}

}  // namespace orn::test
