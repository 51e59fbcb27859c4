#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/installed_fixture.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using test::InstalledFixture;
using test::sha256_hex;

// How the recorded filetime relates to the file on disk.
enum class Recorded { current, stale, null };
// What became of the recorded filetime after the check.
enum class After { kept, refreshed, null };

struct CheckCase {
    const char* name;
    bool present;          // a file exists at the path
    std::string recorded;  // content whose size and hash the row holds
    std::string on_disk;   // content on disk (when present)
    Recorded time;
    bool keep_mtime;  // rewrite the content but restore the previous mtime
    bool intact;
    bool hashed;
    After after;
};

const std::string kBig(600 * 1024, 'q');  // more than two hash chunks

const CheckCase kCases[] = {
    // Size and time match: trusted without a read, even though the bytes
    // were altered in place.
    {"AlteredInPlaceIsTrusted", true, "abc", "XYZ", Recorded::current, true, true, false,
     After::kept},
    {"TouchedSameContentIsRefreshed", true, "abc", "abc", Recorded::stale, false, true, true,
     After::refreshed},
    {"NullTimeMatchingHash", true, "abc", "abc", Recorded::null, false, true, true,
     After::refreshed},
    {"MultiChunkMatchingHash", true, kBig, kBig, Recorded::null, false, true, true,
     After::refreshed},
    {"TouchedChangedContent", true, "abc", "abd", Recorded::stale, false, false, true, After::null},
    {"WrongSizeIsNotHashed", true, "abc", "abcd", Recorded::current, false, false, false,
     After::null},
    {"MissingFile", false, "abc", "", Recorded::current, false, false, false, After::null},
};

class CheckFileTest : public InstalledFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckFileTest, CountsAndRecordsTheResult) {
    const CheckCase& c = GetParam();
    int64_t recorded_time = 0;
    if (c.present) {
        base.write("d/f.bin", c.keep_mtime ? c.recorded : c.on_disk);
        const fs::path p = base / "d/f.bin";
        const auto mtime = fs::last_write_time(p);
        if (c.keep_mtime) {
            base.write("d/f.bin", c.on_disk);
            fs::last_write_time(p, mtime);
        }
        recorded_time = static_cast<int64_t>(file_time("d/f.bin"));
        if (c.time == Recorded::stale) {
            // The file was touched after it was verified.
            fs::last_write_time(p, mtime + std::chrono::seconds(5));
        }
    } else {
        recorded_time = 130000000000000000;
    }
    std::optional<int64_t> row;
    if (c.time != Recorded::null) row = recorded_time;
    add_row("d/f.bin", static_cast<int64_t>(c.recorded.size()), sha256_hex(c.recorded), row, "m");

    EXPECT_EQ(engine.check_install(), c.intact ? 0u : 1u);
    EXPECT_TRUE(controller.logged(std::string("INFO : ") + (c.intact ? "0" : "1") +
                                  " files are changed or missing.\r\n"));
    // One cancellation point per file, and more while it is being read.
    EXPECT_EQ(controller.sleeps > 1, c.hashed) << "sleeps: " << controller.sleeps;

    const std::optional<int64_t> stored = row_time("d/f.bin");
    switch (c.after) {
        case After::kept:
            EXPECT_EQ(stored, recorded_time);
            break;
        case After::refreshed:
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(*stored, static_cast<int64_t>(file_time("d/f.bin")));
            break;
        case After::null:
            EXPECT_FALSE(stored.has_value());
            break;
    }
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'checked'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CheckInstallTest = InstalledFixture;

TEST_F(CheckInstallTest, EmptyInstallationReportsZero) {
    EXPECT_EQ(engine.check_install(), 0u);
    EXPECT_EQ(controller.titles, std::vector<std::string>{"Checking install..."});
    EXPECT_TRUE(controller.logged("INFO : 0 files are changed or missing.\r\n"));
}

TEST_F(CheckInstallTest, CountsEveryChangedFileAndKeepsIntactOnes) {
    install("a.txt", "one", "m");
    install("sub/b.txt", "two", "m");
    install("sub/c.txt", "three", "n");
    base.write("sub/b.txt", "twotwo");
    fs::remove(base / "sub/c.txt");

    EXPECT_EQ(engine.check_install(), 2u);
    EXPECT_TRUE(row_time("a.txt").has_value());
    EXPECT_FALSE(row_time("sub/b.txt").has_value());
    EXPECT_FALSE(row_time("sub/c.txt").has_value());
    // The progress reached the total.
    ASSERT_FALSE(controller.fractions.empty());
    EXPECT_DOUBLE_EQ(controller.fractions.back(), 1.0);
}

TEST_F(CheckInstallTest, CancelKeepsWhatWasCheckedAndNullsTheRest) {
    for (int i = 0; i < 100; ++i) install("f" + std::to_string(i) + ".txt", "x", "m");
    // Each trusted file passes one cancellation point: the 11th one fires.
    controller.cancel_after_sleeps = 11;

    EXPECT_THROW(engine.check_install(), UserCancelled);
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE filetime IS NOT NULL"), 10);
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE filetime IS NULL"), 90);
    EXPECT_FALSE(controller.logged("files are changed or missing"));
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'checked'"), 0);
}

TEST_F(CheckInstallTest, NameLeavingTheBaseDirectoryIsNeverVerified) {
    // A matching file outside the installation must not vouch for the row.
    orn::test::TempDir outside;
    outside.write("evil.txt", "abc");
    const std::string rel = "../" + base_name(outside.path()) + "/evil.txt";
    add_row(rel, 3, sha256_hex("abc"), std::nullopt, "m");
    add_row("/etc/hostname", 3, sha256_hex("abc"), std::nullopt, "m");

    EXPECT_EQ(engine.check_install(), 2u);
    EXPECT_FALSE(row_time(rel).has_value());
}

using CheckHashTest = InstalledFixture;

TEST_F(CheckHashTest, ComparesTheExactLowercaseDigest) {
    base.write("f", "hello");
    const std::string hex = sha256_hex("hello");
    EXPECT_TRUE(engine.checker().check_hash("f", hex));
    std::string upper = hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(engine.checker().check_hash("f", upper));
    EXPECT_FALSE(engine.checker().check_hash("missing", hex));
    fs::create_directories(base / "d");
    EXPECT_FALSE(engine.checker().check_hash("d", hex));  // a directory cannot be read
    EXPECT_FALSE(engine.checker().check_hash("d/../f", hex));
}

TEST_F(CheckHashTest, CancellationPassesThrough) {
    base.write("f", "hello");
    controller.cancel();
    EXPECT_THROW(engine.checker().check_hash("f", sha256_hex("hello")), UserCancelled);
}

using LinkedCheckTest = test::LinkedInstallFixture;

TEST_F(LinkedCheckTest, FilesBehindLinksAreChangedAndNeverRead) {
    EXPECT_EQ(engine.check_install(), 4u);

    for (const char* name : {"data/x.dat", "data/b/y.dat", "data/odd.dat", "bin/tool"})
        EXPECT_FALSE(row_time(name).has_value()) << name;
    EXPECT_TRUE(row_time("plain.txt").has_value());
    // One cancellation point per file and none for reading: nothing was hashed.
    EXPECT_EQ(controller.sleeps, 5);
    EXPECT_EQ(test::listing(outside.path()), before);
}

TEST_F(LinkedCheckTest, HashIsNeverTakenThroughALink) {
    EXPECT_TRUE(engine.checker().check_hash("plain.txt", sha256_hex("plain")));
    EXPECT_FALSE(engine.checker().check_hash("bin/tool", sha256_hex("tool binary")));
    EXPECT_FALSE(engine.checker().check_hash("data/x.dat", sha256_hex("x data")));
}

}  // namespace
}  // namespace orn::Updater
