// Runs a real program for end-to-end tests: argument vector, working folder,
// extra environment, captured stdout+stderr and the exit status.
#pragma once

#include <string>
#include <vector>

namespace orn::test {

struct ProgramResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string output;  // stdout and stderr, interleaved
};

struct ProgramOptions {
    std::string cwd;               // empty: inherit
    std::vector<std::string> env;  // "NAME=value" added; "NAME=" with no value unsets
    std::string input;             // fed to stdin, then closed
    double timeout_seconds = 120;  // killed after that (exit_code -1)
};

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A program running in the background; its output is collected by wait().
class Program {
  public:
    Program(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    ~Program();  // kills the program if wait() was not called
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid() const { return pid_; }
    // Reads output until it contains `needle` (true) or the program closes
    // its output or `seconds` pass (false). Returns what was read so far.
    bool read_until(const std::string& needle, double seconds, std::string* seen = nullptr);
    ProgramResult wait();

  private:
    std::string program_;
    int pid_ = -1;
    int out_fd_ = -1;
    double timeout_seconds_;
    bool waited_ = false;
    std::string output_;
};

}  // namespace orn::test
