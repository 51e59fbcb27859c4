#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "build_config.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

constexpr uint64_t kProjectVersion =
    (uint64_t{ZYT_VERSION_MAJOR} << 48) | (uint64_t{ZYT_VERSION_MINOR} << 32) |
    (uint64_t{ZYT_VERSION_PATCH} << 16) | uint64_t{ZYT_VERSION_BUILD};

std::string os_message(const std::string& context, int code) {
    return context + ": (" + std::to_string(code) + ") " + os_error_text(code);
}

TEST(CommandLine, QuoteArgument) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\Program Files\\X\\", "\"C:\\Program Files\\X\""},
        {"C:\\Games\\", "C:\\Games"},
        {"plain", "plain"},
        {"two\\\\", "two\\"},        // only one trailing backslash goes
        {"a\"b c", "\"a\"b c\""},    // embedded quotes are not escaped
        {"tab\there", "tab\there"},  // only spaces cause quoting
        {"\\", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, quote_argument(c.in)) << c.in;
}

TEST(CommandLine, BuildCommandLine) {
    struct Case {
        ArgumentList list;
        size_t first;
        const char* line;
    };
    const Case cases[] = {
        {{"a", "b c", "d"}, 1, "\"b c\" d"},
        {{"a", "b c", "d"}, 0, "a \"b c\" d"},
        {{"a", "", "\\", "b"}, 0, "a b"},  // arguments that quote to nothing vanish
        {{"", "x"}, 0, "x"},
        {{"a"}, 1, ""},
        {{"a"}, 5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, build_command_line(c.list, c.first));
}

TEST(CommandLine, DecimalText) {
    EXPECT_EQ("0", decimal_text(0));
    EXPECT_EQ("4711", decimal_text(4711));
    EXPECT_EQ("4294967295", decimal_text(4294967295u));
    EXPECT_EQ(decimal_text(current_process_id()), std::to_string(::getpid()));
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

PathString g_restart_message;
bool record_restart(const PathString& message) {
    g_restart_message = message;
    return true;
}
bool decline_restart(const PathString&) {
    return false;
}

TEST(RestartSystem, GoesThroughTheHookAndIsRefusedWithoutOne) {
    set_restart_hook(record_restart);
    restart_system("OS restart is required before running the game.");
    EXPECT_EQ("OS restart is required before running the game.", g_restart_message);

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

TEST(Version, OurExecutablesCarryTheProjectVersion) {
    EXPECT_NE(0u, kProjectVersion);
    const PathString self = module_path();
    ASSERT_TRUE(is_regular_file(self)) << self;
    EXPECT_EQ(kProjectVersion, version_of_file(self));
    EXPECT_EQ(kProjectVersion, own_version());
    EXPECT_EQ(0u, version_of_file("/bin/ls"));
    EXPECT_EQ(0u, version_of_file("/no/such/file"));
    EXPECT_EQ(0u, version_of_file(""));
}

TEST(Version, FoundAcrossReadBoundariesAndFirstRecordWins) {
    TempDir dir;
    const std::string record = version_record(0x0002000300060000Full);
    ASSERT_EQ(24u, record.size());
    // Records straddling the 1 MiB read size at every split, then one behind.
    for (size_t split : {1u, 8u, 16u, 17u, 23u}) {
        std::string content((1u << 20) - split, '\x5a');
        content += record + version_record(0x0009000000000000ull);
        test::write_file(dir / "f", content);
        EXPECT_EQ(0x0002000300060000Full, version_of_file(dir / "f")) << split;
    }
    test::write_file(dir / "cut", std::string(100, 'x') + record.substr(0, 20));
    EXPECT_EQ(0u, version_of_file(dir / "cut"));
}

TEST(Version, StampRewritesTheVersionOfACopy) {
    TempDir dir;
    copy_file(module_path(), dir / "copy");
    ASSERT_TRUE(stamp_version(dir / "copy", 0x0001000200030004ull));
    EXPECT_EQ(0x0001000200030004ull, version_of_file(dir / "copy"));
    EXPECT_EQ(kProjectVersion, own_version());
    test::write_file(dir / "plain", "no record here");
    EXPECT_FALSE(stamp_version(dir / "plain", 1));
    EXPECT_FALSE(stamp_version(dir / "missing", 1));
}

}  // namespace
}  // namespace orn
