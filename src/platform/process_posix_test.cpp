#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::expect_os_error;
using test::os_message;
using test::TempDir;

bool decline_restart(const PathString&) {
    return false;
}

TEST(RunProcess, ReturnsTheExitCode) {
    struct Case {
        const char* script;
        uint32_t code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + 15},  // ended by a signal
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, run_process({"/bin/sh", "-c", c.script}, true)) << c.script;
    // Searched on PATH when the name has no directory.
    EXPECT_EQ(3u, run_process({"sh", "-c", "exit 3"}, true));
}

TEST(RunProcess, PassesArgumentsWithoutAShell) {
    TempDir dir;
    const std::string odd = "a b;$(touch " + dir / "injected" + ")\"";
    EXPECT_EQ(0u, run_process({"/bin/sh", "-c", "test \"$1\" = \"$2\"", "sh", odd, odd}, true));
    EXPECT_EQ(1u, run_process({"/bin/sh", "-c", "test \"$1\" = \"$2\"", "sh", odd, "a"}, true));
    EXPECT_FALSE(dir.exists("injected"));
}

TEST(RunProcess, ChildInheritsNoDescriptors) {
    TempDir dir;
    int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
    ASSERT_GE(fd, 3);
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(1u, run_process({"/bin/sh", "-c", probe}, true));
    ::close(fd);
}

TEST(RunProcess, WithoutWaitReturnsZeroAtOnce) {
    TempDir dir;
    EXPECT_EQ(0u, run_process({"/bin/sh", "-c", "exit 9"}, false));
    // The child does run: it leaves a file behind.
    EXPECT_EQ(0u, run_process({"/bin/sh", "-c", "echo x > " + dir / "ran"}, false));
    for (int i = 0; i < 500 && !dir.exists("ran"); ++i) ::usleep(10000);
    EXPECT_TRUE(dir.exists("ran"));
}

TEST(RunProcess, ProgramsThatCannotStartThrow) {
    TempDir dir;
    dir.write("not_executable", "#!/bin/sh\nexit 0\n");
    struct Case {
        PathString program;
        int code;
    };
    const Case cases[] = {
        {dir / "missing", ENOENT},
        {"zyt-no-such-program-on-path", ENOENT},
        {dir / "not_executable", EACCES},
    };
    for (const Case& c : cases) {
        for (bool wait : {true, false}) {
            try {
                run_process({c.program, "arg"}, wait);
                ADD_FAILURE() << c.program;
            } catch (const OSError& e) {
                EXPECT_EQ(c.code, e.code());
                EXPECT_EQ(os_message("Can't run " + c.program, c.code), e.what());
            }
        }
    }
}

TEST(RunElevated, RunsTheCopyAndReportsItsCode) {
    EXPECT_EQ(5u, run_elevated({"/bin/sh", "-c", "exit 5"}));
    TempDir dir;
    try {
        run_elevated({dir / "missing"});
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_EQ(os_message("RunAs: " + dir / "missing", ENOENT), e.what());
    }
}

// Linux is never restarted by the updater: without a hook that handles it,
// the request is refused.
TEST(RestartSystem, IsRefusedWithoutAHookThatHandlesIt) {
    for (RestartHook hook : {decline_restart, static_cast<RestartHook>(nullptr)}) {
        set_restart_hook(hook);
        try {
            restart_system("again");
            ADD_FAILURE();
        } catch (const OSError& e) {
            EXPECT_EQ(os_message("Can't restart", ENOSYS), e.what());
        }
    }
    set_restart_hook(nullptr);
}

TEST(ProcessId, IsTheOsProcessId) {
    EXPECT_EQ(decimal_text(current_process_id()), std::to_string(::getpid()));
}

TEST(Version, OtherProgramsHaveNone) {
    EXPECT_EQ(0u, version_of_file("/bin/ls"));
}

// Bytes this process has read through read() and its kin.
unsigned long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Every start asks for its own version (twice, in both processes of a run):
// the answer comes from the running image, not from a search of the file.
TEST(Version, OwnVersionReadsNothingFromDisk) {
    const uint64_t on_disk = version_of_file(module_path());
    ASSERT_NE(0u, on_disk);
    const unsigned long long before = bytes_read_so_far();
    ASSERT_GT(before, 0u);
    EXPECT_EQ(on_disk, own_version());
    EXPECT_LT(bytes_read_so_far() - before, 64u * 1024);
}

// An exit status keeps only its low byte on POSIX; the applying copy's
// "restart pending" code must still reach the launcher whole.
TEST(RunElevated, TheRestartPendingCodeArrivesWhole) {
    ASSERT_EQ(17u, kRestartPendingExitCode & 0xFF);
    struct Case {
        const char* script;
        uint32_t elevated;
        uint32_t plain;
    };
    const Case cases[] = {
        {"exit 10001", kRestartPendingExitCode, 17},  // the shell cuts it to 17
        {"exit 17", kRestartPendingExitCode, 17},
        {"exit 16", 16, 16},
        {"exit 18", 18, 18},
        {"exit 2", 2, 2},
        {"exit 0", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.elevated, run_elevated({"/bin/sh", "-c", c.script})) << c.script;
        // Only the elevated run knows the code's meaning.
        EXPECT_EQ(c.plain, run_process({"/bin/sh", "-c", c.script}, true)) << c.script;
    }
}

}  // namespace
}  // namespace orn
