// Starting programs on Windows: the command line a child really receives,
// whole 32-bit exit codes, start failures, the shell's elevated start.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/child_process_win.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::child_command;
using test::os_message;
using test::TempDir;

PathString native(const char* text) {
    return to_native(text);
}

// Runs an echo child with `args` and returns what it received.
test::Echo echo_round_trip(const TempDir& dir, const ArgumentList& args) {
    const PathString out = dir / "echo";
    ArgumentList job{L"echo", out};
    job.insert(job.end(), args.begin(), args.end());
    const ArgumentList list = child_command(job);
    EXPECT_EQ(0u, run_process(list, true));
    test::Echo echo = test::read_echo(out);
    // The command line reaches the child exactly as built.
    EXPECT_EQ(build_command_line(list, 0), echo.command_line);
    delete_file(out);
    return echo;
}

TEST(RunProcessWin, ArgumentsSurviveTheCommandLine) {
    TempDir dir;
    struct Case {
        std::vector<const char*> given;
        std::vector<const char*> received;
    };
    const Case cases[] = {
        {{"plain", "two words", "--waitpid", "4711"}, {"plain", "two words", "--waitpid", "4711"}},
        // One trailing backslash goes, so that it cannot escape the closing
        // quote and swallow the next argument.
        {{"C:\\Program Files\\X\\", "next"}, {"C:\\Program Files\\X", "next"}},
        {{"C:\\Games\\", "next"}, {"C:\\Games", "next"}},
        {{"C:\\a b\\c d\\file.txt", "x"}, {"C:\\a b\\c d\\file.txt", "x"}},
        // Empty arguments vanish instead of shifting the others.
        {{"", "after empty", "\\"}, {"after empty"}},
        {{"Spiel \xC3\x9C"
          "ber",
          "\xE6\xB8\xB8\xE6\x88\x8F"},
         {"Spiel \xC3\x9C"
          "ber",
          "\xE6\xB8\xB8\xE6\x88\x8F"}},
    };
    for (const Case& c : cases) {
        ArgumentList given;
        for (const char* a : c.given) given.push_back(native(a));
        const test::Echo echo = echo_round_trip(dir, given);
        ASSERT_EQ(c.received.size() + 1, echo.args.size()) << c.given[0];
        for (size_t i = 0; i < c.received.size(); ++i)
            EXPECT_EQ(native(c.received[i]), echo.args[i + 1]) << c.given[0];
    }
}

// Quotes inside an argument are passed on as they are: the child sees the
// very text that was built (echo_round_trip checks it), not an escaped one.
TEST(RunProcessWin, EmbeddedQuotesAreNotEscaped) {
    TempDir dir;
    const test::Echo echo = echo_round_trip(dir, {L"say \"hi\" now", L"a\"b"});
    EXPECT_NE(std::wstring::npos, echo.command_line.find(L" \"say \"hi\" now\" a\"b"))
        << echo.command_line;
}

TEST(RunProcessWin, ReturnsTheWholeExitCode) {
    for (uint32_t code : {0u, 7u, 255u, 256u, kRestartPendingExitCode, 0xC0000005u}) {
        EXPECT_EQ(code, run_process(child_command({L"exit", decimal_text(code)}), true)) << code;
    }
}

TEST(RunProcessWin, WithoutWaitReturnsZeroAtOnce) {
    TempDir dir;
    EXPECT_EQ(0u, run_process(child_command({L"exit", L"9"}), false));
    // The child does run: it leaves its echo behind.
    EXPECT_EQ(0u, run_process(child_command({L"echo", dir / "ran", L"x"}), false));
    for (int i = 0; i < 1000 && test::read_echo(dir / "ran").args.size() < 2; ++i) ::Sleep(10);
    EXPECT_EQ(2u, test::read_echo(dir / "ran").args.size());
}

TEST(RunProcessWin, ProgramsThatCannotStartThrow) {
    TempDir dir;
    dir.write("not_a_program.exe", "plain text, no executable header");
    struct Case {
        PathString program;
        int code;
    };
    const Case cases[] = {
        {dir / "missing.exe", ERROR_FILE_NOT_FOUND},
        {dir / "not_a_program.exe", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        for (bool wait : {true, false}) {
            try {
                run_process({c.program, L"arg"}, wait);
                ADD_FAILURE() << c.program;
            } catch (const OSError& e) {
                EXPECT_EQ(c.code, e.code()) << c.program;
                EXPECT_EQ(os_message("Can't run " + to_utf8(c.program), c.code), e.what());
            }
        }
    }
}

TEST(RunElevatedWin, RunsTheCopyAndReportsItsWholeCode) {
    if (test::elevation_would_prompt()) GTEST_SKIP() << "needs an elevated test run";
    for (uint32_t code : {0u, 3u, kRestartPendingExitCode}) {
        EXPECT_EQ(code, run_elevated(child_command({L"exit", decimal_text(code)}))) << code;
    }
    // The parameters go through the same quoting as a plain start.
    TempDir dir;
    EXPECT_EQ(0u, run_elevated(child_command({L"echo", dir / "echo", L"two words", L"C:\\x\\"})));
    const test::Echo echo = test::read_echo(dir / "echo");
    ASSERT_EQ(3u, echo.args.size());
    EXPECT_EQ(L"two words", echo.args[1]);
    EXPECT_EQ(L"C:\\x", echo.args[2]);
}

TEST(RunElevatedWin, AProgramThatCannotStartThrows) {
    TempDir dir;
    const PathString missing = dir / "missing.exe";
    try {
        run_elevated({missing});
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, e.code());
        EXPECT_EQ(os_message("RunAs: " + to_utf8(missing), ERROR_FILE_NOT_FOUND), e.what());
    }
}

TEST(ModulePath, NamesThisRunningProgram) {
    const PathString self = module_path();
    ASSERT_GT(self.size(), 4u);
    EXPECT_EQ(L".exe", self.substr(self.size() - 4));
    EXPECT_TRUE(is_regular_file(self));
    // A child started from it reports it as its own name.
    TempDir dir;
    const test::Echo echo = echo_round_trip(dir, {});
    ASSERT_EQ(1u, echo.args.size());
    EXPECT_EQ(self, echo.args[0]);
}

}  // namespace
}  // namespace orn
