// Process tests that hold on every OS; running programs, exit statuses and
// the restart refusal are in process_posix_test.cpp.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

PathString native(const char* text) {
    return to_native(text);
}

ArgumentList arguments(const std::vector<const char*>& items) {
    ArgumentList list;
    for (const char* item : items) list.push_back(native(item));
    return list;
}

constexpr uint64_t kProjectVersion =
    (uint64_t{ZYT_VERSION_MAJOR} << 48) | (uint64_t{ZYT_VERSION_MINOR} << 32) |
    (uint64_t{ZYT_VERSION_PATCH} << 16) | uint64_t{ZYT_VERSION_BUILD};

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
    for (const Case& c : cases) EXPECT_EQ(native(c.out), quote_argument(native(c.in))) << c.in;
}

TEST(CommandLine, BuildCommandLine) {
    struct Case {
        std::vector<const char*> list;
        size_t first;
        const char* line;
    };
    // `first` is the index of the first argument used: on Windows run_elevated passes 1 to leave
    // out the program, run_process passes 0. An index past the end, as in {"a"} with 5, gives an
    // empty line.
    const Case cases[] = {
        {{"a", "b c", "d"}, 1, "\"b c\" d"},
        {{"a", "b c", "d"}, 0, "a \"b c\" d"},
        {{"a", "", "\\", "b"}, 0, "a b"},  // arguments that quote to nothing vanish
        {{"", "x"}, 0, "x"},
        {{"a"}, 1, ""},
        {{"a"}, 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native(c.line), build_command_line(arguments(c.list), c.first));
}

TEST(CommandLine, DecimalText) {
    EXPECT_EQ(native("0"), decimal_text(0));
    EXPECT_EQ(native("4711"), decimal_text(4711));
    EXPECT_EQ(native("4294967295"), decimal_text(4294967295u));
}

PathString g_restart_message;
bool record_restart(const PathString& message) {
    g_restart_message = message;
    // True means the restart has been dealt with; after false, the Windows restart_system would go
    // on to reboot the machine.
    return true;
}

TEST(RestartSystem, GoesThroughTheHook) {
    set_restart_hook(record_restart);
    restart_system(native("OS restart is required before running the game."));
    EXPECT_EQ(native("OS restart is required before running the game."), g_restart_message);
    // The hook is shared by the whole process, so it must not outlive this test. The EXPECT_EQ
    // above does not end the test, so this line is reached on a mismatch too.
    set_restart_hook(nullptr);
}

TEST(Version, OurExecutablesCarryTheProjectVersion) {
    // Zero is also the answer for a file without a version, so a zero here would let the
    // comparisons below pass with nothing found.
    EXPECT_NE(0u, kProjectVersion);
    const PathString self = module_path();
    ASSERT_TRUE(is_regular_file(self)) << self;
    EXPECT_EQ(kProjectVersion, version_of_file(self));
    EXPECT_EQ(kProjectVersion, own_version());
    EXPECT_EQ(0u, version_of_file(native("/no/such/file")));
    EXPECT_EQ(0u, version_of_file(PathString()));
}

#if defined(ZYT_POSIX)
// Windows executables carry the version resource instead of the record.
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
    // Only 20 of the 24 bytes are there, and a cut record counts as none.
    test::write_file(dir / "cut", std::string(100, 'x') + record.substr(0, 20));
    EXPECT_EQ(0u, version_of_file(dir / "cut"));
}
#endif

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
