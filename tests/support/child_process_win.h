// The Windows test binary doubles as a child program for process tests:
// started with kChildFlag, it does one small job before main() and exits.
//
//   echo <file> [args...]   writes its raw command line and its arguments as
//                           CommandLineToArgvW splits them (UTF-16, each ended
//                           by a NUL) to <file>, then exits 0
//   exit <code>             exits with <code> (decimal, all 32 bits)
//   sleep <ms>              sleeps, then exits 0
//   lock <path> <ready>     takes the run lock <path> with always_throw, writes
//                           "1" (or "0" and exits 1 when refused) to <ready>,
//                           then holds the lock for up to a minute
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace orn::test {

inline constexpr wchar_t kChildFlag[] = L"--zyt-test-child";

// module_path(), kChildFlag, then `job`.
ArgumentList child_command(const ArgumentList& job);

// What an echo child wrote: its raw command line and its split arguments
// (the program's own name first).
struct Echo {
    std::wstring command_line;
    std::vector<std::wstring> args;
};
Echo read_echo(const PathString& file);

// A child started with CreateProcessW whose handle the test keeps, so it can
// be waited for or ended; ended on destruction.
class ChildProcess {
  public:
    explicit ChildProcess(const ArgumentList& list);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    uint32_t pid() const { return pid_; }
    // The exit code, or kUnknownExitCode when it has not ended within `seconds`.
    uint32_t wait(double seconds);
    void kill();

  private:
    void* process_ = nullptr;
    uint32_t pid_ = 0;
};

// Under Wine some shell behaviour differs from Windows; tests skip those cases.
bool running_under_wine();

// Whether a "runas" start would stop at the elevation prompt: on Windows
// when this process is not elevated already; never under Wine.
bool elevation_would_prompt();

}  // namespace orn::test
