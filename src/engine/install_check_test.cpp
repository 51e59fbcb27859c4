#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/installed_fixture.h"

namespace orn::Updater {
namespace {

// Appends rather than prepends: GCC 12 warns wrongly (-Wrestrict) about
// "literal" + std::to_string(n).
std::string numbered(const char* prefix, long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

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
    for (int i = 0; i < 100; ++i) install(numbered("f", i) + ".txt", "x", "m");
    // Each trusted file passes one cancellation point: the 11th one fires.
    controller.cancel_after_sleeps = 11;

    EXPECT_THROW(engine.check_install(), UserCancelled);
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE filetime IS NOT NULL"), 10);
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE filetime IS NULL"), 90);
    EXPECT_FALSE(controller.logged("files are changed or missing"));
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'checked'"), 0);
}

// Records the thread of every row SQLite writes while installed.
class WriteThreads {
  public:
    explicit WriteThreads(SQLite3& db) : db_(db) { sqlite3_update_hook(db.handle(), &hook, this); }
    ~WriteThreads() { sqlite3_update_hook(db_.handle(), nullptr, nullptr); }
    std::vector<std::thread::id> threads;

  private:
    static void hook(void* self, int, const char*, const char*, sqlite3_int64) {
        static_cast<WriteThreads*>(self)->threads.push_back(std::this_thread::get_id());
    }
    SQLite3& db_;
};

// What one file of a larger installation looks like before the check.
enum class Kind {
    unchanged,
    other_size,
    altered_same_time,
    touched_same,
    touched_changed,
    missing,
    null_time
};

// Many files of every kind and of sizes from a few bytes to several hash
// chunks, checked in one pass: the large ones go to the worker pool, which
// finishes them out of order among the small ones hashed inline; the results
// must be those of checking them one by one, and everything is written from
// the calling thread.
TEST_F(CheckInstallTest, ManyFilesHashedOnWorkersGiveTheOneByOneResults) {
    const Kind kinds[] = {Kind::unchanged,    Kind::other_size,      Kind::altered_same_time,
                          Kind::touched_same, Kind::touched_changed, Kind::missing,
                          Kind::null_time};
    const size_t sizes[] = {3, 4096, 300000, 700000, 1, 65536, 1200000};
    struct Expect {
        std::string name;
        Kind kind;
    };
    std::vector<Expect> files;
    uint32_t changed = 0;
    int n = 0;
    for (size_t size : sizes) {
        for (Kind kind : kinds) {
            const std::string name = numbered("d", n % 3) + numbered("/f", n);
            const std::string content(size, char('a' + n % 26));
            ++n;
            install(name, content, "m");
            const fs::path p = base / name;
            const auto mtime = fs::last_write_time(p);
            std::string altered = content;
            altered[0] = '#';
            switch (kind) {
                case Kind::unchanged:
                    break;
                case Kind::other_size:
                    base.write(name, content + "+");
                    break;
                case Kind::altered_same_time: {
                    // The row takes the new time rather than the file the old
                    // one: the C++ library on Windows sets whole seconds only.
                    base.write(name, altered);
                    std::string sql = "UPDATE installed SET filetime = ";
                    sql += std::to_string(file_time(name));
                    sql += " WHERE filename = '" + name + "'";
                    engine.installation().db.sql().exec(sql);
                    break;
                }
                case Kind::touched_same:
                    fs::last_write_time(p, mtime + std::chrono::seconds(5));
                    break;
                case Kind::touched_changed:
                    base.write(name, altered);
                    fs::last_write_time(p, mtime + std::chrono::seconds(5));
                    break;
                case Kind::missing:
                    fs::remove(p);
                    break;
                case Kind::null_time:
                    engine.installation().db.sql().exec(
                        "UPDATE installed SET filetime = NULL WHERE filename = '" + name + "'");
                    break;
            }
            const bool bad =
                kind == Kind::other_size || kind == Kind::touched_changed || kind == Kind::missing;
            changed += bad ? 1 : 0;
            files.push_back({name, kind});
        }
    }

    WriteThreads writes(engine.installation().db.sql());
    EXPECT_EQ(engine.check_install(), changed);
    for (const Expect& f : files) {
        SCOPED_TRACE(f.name);
        const std::optional<int64_t> stored = row_time(f.name);
        switch (f.kind) {
            case Kind::other_size:
            case Kind::touched_changed:
            case Kind::missing:
                EXPECT_FALSE(stored.has_value());
                break;
            default:
                ASSERT_TRUE(stored.has_value());
                EXPECT_EQ(*stored, static_cast<int64_t>(file_time(f.name)));
        }
    }
    // One checked row per file and the rewrite of installed: all from here.
    EXPECT_GE(writes.threads.size(), files.size());
    for (const std::thread::id& id : writes.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_DOUBLE_EQ(controller.fractions.back(), 1.0);
}

// A long installation, its files looked at ahead of the rows in batches, with
// names that are never looked at (they leave the base) among them: each
// verdict must land on its own row, across every batch boundary.
TEST_F(CheckInstallTest, LongInstallationKeepsEachVerdictOnItsRow) {
    constexpr int kFiles = 3000;
    std::vector<std::string> bad;
    SQLite3::Transaction transaction(engine.installation().db.sql(), false);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = numbered("d", i / 400) + numbered("/f", i);
        if (i % 7 == 3) {
            // Registered, never written: missing.
            add_row(name, 1, sha256_hex("x"), 1, "m");
            bad.push_back(name);
        } else {
            install(name, "x", "m");
        }
        if (i % 450 == 0) {
            const std::string outside = numbered("../out", i);
            add_row(outside, 1, sha256_hex("x"), 1, "m");
            bad.push_back(outside);
        }
    }
    transaction.commit();

    EXPECT_EQ(engine.check_install(), bad.size());
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE filetime IS NULL"),
              static_cast<int64_t>(bad.size()));
    for (const std::string& name : bad) EXPECT_FALSE(row_time(name).has_value()) << name;
    EXPECT_EQ(row_time("d7/f2998"), static_cast<int64_t>(file_time("d7/f2998")));
}

// Confirming a file with its recorded size and time changes nothing, so an
// unchanged installation is checked without writing a single row.
TEST_F(CheckInstallTest, UnchangedInstallationIsCheckedWithoutWrites) {
    for (int i = 0; i < 50; ++i) install(numbered("d", i % 4) + numbered("/f", i), "x", "m");
    install("touched", "abc", "m");
    WriteThreads writes(engine.installation().db.sql());
    EXPECT_EQ(engine.check_install(), 0u);
    EXPECT_TRUE(writes.threads.empty()) << writes.threads.size() << " rows written";

    // One touched file: its row alone is written, to `checked` and back.
    fs::last_write_time(base / "touched",
                        fs::last_write_time(base / "touched") + std::chrono::seconds(5));
    EXPECT_EQ(engine.check_install(), 0u);
    EXPECT_EQ(writes.threads.size(), 2u);
    EXPECT_EQ(row_time("touched"), static_cast<int64_t>(file_time("touched")));
}

// A cancel while files are out on the workers keeps the rows written so far
// (a prefix, in query order) and writes nothing for the files whose hashes
// were not collected.
TEST_F(CheckInstallTest, CancelWhileHashingWritesOnlyCollectedResults) {
    const int kFiles = 24;
    for (int i = 0; i < kFiles; ++i) {
        install(numbered("f", 100 + i), std::string(600000, char('a' + i)), "m");
    }
    engine.installation().db.sql().exec("UPDATE installed SET filetime = NULL");
    // Each file passes at least two cancellation points (its attribute test
    // and the collection of its hash), so this fires part-way.
    controller.cancel_after_sleeps = kFiles;

    EXPECT_THROW(engine.check_install(), UserCancelled);
    SQLite3::Statement rows(engine.installation().db.sql(),
                            "SELECT filename, filetime FROM installed ORDER BY rowid");
    int verified = 0;
    bool gap = false;
    while (rows.step()) {
        std::string name;
        int64_t time = 0;
        rows.column_text(name).column_int64(time);
        if (time == 0) {
            gap = true;
            continue;
        }
        EXPECT_FALSE(gap) << name << " verified after an unverified row";
        EXPECT_EQ(time, static_cast<int64_t>(file_time(name)));
        ++verified;
    }
    EXPECT_LT(verified, kFiles / 2);
    EXPECT_FALSE(controller.logged("files are changed or missing"));
}

TEST_F(CheckInstallTest, NameLeavingTheBaseDirectoryIsNeverVerified) {
    // A matching file outside the installation must not vouch for the row.
    orn::test::TempDir outside;
    outside.write("evil.txt", "abc");
    const std::string rel = "../" + path_utf8(base_name(outside.path())) + "/evil.txt";
    add_row(rel, 3, sha256_hex("abc"), std::nullopt, "m");
    add_row("/etc/hostname", 3, sha256_hex("abc"), std::nullopt, "m");

    EXPECT_EQ(engine.check_install(), 2u);
    EXPECT_FALSE(row_time(rel).has_value());
}

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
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
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
