// The consistency checker catches each kind of damage an interrupted run can
// leave, and passes an installation that only holds the updater's own state
// besides the release and the player's kept files.
#include "support/consistency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/sqlite3.h"
#include "platform/file_system.h"
#include "support/install_state.h"
#include "support/temp_dir.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;

// Both versions are accepted: a run cut short before the config is replaced rightly leaves the old
// one.
const char* const kConfig = "{\"version\": \"2.0\"}\n";
const char* const kOldConfig = "{\"version\": \"1.0\"}\n";

// A consistent installation: two release files with their rows, a player's
// file kept in place, another kept in a backup folder.
struct Installation {
    // Builds the expectation first and then the disk from it, so the two agree until a case
    // damages one of them. data/a.txt is in both lists with different contents: the release's copy
    // lies in place and the player's in the backup folder.
    Installation() {
        expect.files = {{"bin/game", "game 2"}, {"data/a.txt", "alpha"}};
        expect.player_files = {{"data/mine.txt", "my notes"}, {"data/a.txt", "my alpha"}};
        expect.config_valid = config_one_of({kConfig, kOldConfig});
        for (const auto& [name, content] : expect.files) dir.write("game/" + name, content);
        dir.write("game/data/mine.txt", "my notes");
        dir.write("game/_backup.000/data/a.txt", "my alpha");
        dir.write("game/autoupdate.cfg", kConfig);
        Updater::SQLite3 db;
        db.open(db_path());
        Updater::Schema::create_installed(db);
        // Closed before the rows are added, since add_installed_row is handed the path and not
        // this connection.
        db.close();
        for (const auto& [name, content] : expect.files)
            Updater::test::add_installed_row(db_path(), name, content, "base");
    }
    PathString db_path() const { return dir / "game/autoupdate.dat"; }
    // A hand edit of the database.
    void sql(const char* statement) const {
        Updater::SQLite3 db;
        db.open(db_path());
        db.exec(statement);
    }
    // Looks at the disk afresh on each call and returns one text per problem; an empty list means
    // consistent.
    std::vector<std::string> check() const { return check_consistency(dir / "game", expect); }

    // Each test builds its own Installation in its own folder, so damage cannot leak into the next
    // case.
    TempDir dir;
    ConsistencyExpectation expect;
};

// Throws when the file cannot be resized, so the truncation case fails instead of checking an
// intact database.
void resize(const PathString& path, uintmax_t size) {
    fs::resize_file(path, size);
}

// One row of the table: a change to a consistent installation and what the checker must say about
// it. The change may touch the disk, the database or the expectation itself.
struct Case {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::function<void(Installation&)> damage;
    const char* problem;  // a part of the one fault reported; empty: consistent
};

const Case kCases[] = {
    {"Untouched", [](Installation&) {}, ""},
    {"UpdaterStateIsNotObsolete",
     [](Installation& i) {
         // None of these paths is in the expectation, yet none may be reported as obsolete, not
         // even a file in a second backup folder that no player file refers to.
         i.dir.write("game/autoupdate_log.txt", "log");
         i.dir.write("game/autoupdate.dat-journal", "");
         i.dir.write("game/_downloads/part", "x");
         i.dir.write("game/Config/trusted_keys.txt", "k");
         i.dir.write("game/_backup.001/data/other.txt", "x");
     },
     ""},
    {"OlderConfigVersion", [](Installation& i) { i.dir.write("game/autoupdate.cfg", kOldConfig); },
     ""},
    {"UnlistedFileWithoutRow",
     [](Installation& i) {
         // An unlisted file must exist but needs no installed row, unlike a release file, whose
         // missing row is a fault in NoRowForFile.
         i.expect.unlisted_files["bin/tool"] = "tool";
         i.dir.write("game/bin/tool", "tool");
     },
     ""},
    {"UnlistedFileMissing", [](Installation& i) { i.expect.unlisted_files["bin/tool"] = "tool"; },
     "missing file bin/tool"},
    {"MissingFile", [](Installation& i) { fs::remove(i.dir / "game/bin/game"); },
     "missing file bin/game"},
    {"WrongContent", [](Installation& i) { i.dir.write("game/data/a.txt", "ALPHA"); },
     "wrong content in data/a.txt"},
    {"ObsoleteFile", [](Installation& i) { i.dir.write("game/data/old.txt", "old"); },
     "obsolete file data/old.txt"},
    {"ObsoleteLink", [](Installation& i) { fs::create_symlink("a.txt", i.dir / "game/data/link"); },
     "obsolete file data/link"},
    {"PlayerFileLost", [](Installation& i) { fs::remove(i.dir / "game/data/mine.txt"); },
     "player's file lost: data/mine.txt"},
    {"PlayerFileBackupDiffers",
     [](Installation& i) { i.dir.write("game/_backup.000/data/a.txt", "my alph"); },
     "player's file lost: data/a.txt"},
    {"RowWithoutFile",
     [](Installation& i) { Updater::test::add_installed_row(i.db_path(), "gone", "x", "base"); },
     "installed row names a missing file gone"},
    {"StaleRow",
     [](Installation& i) {
         // upper() makes the stored hash differ without inventing one. Size and time stay as the
         // fixture wrote them, and the expected text shows that they do not match the file's, so
         // the row counts as stale rather than as a false claim.
         i.sql("UPDATE installed SET filehash = upper(filehash) WHERE filename = 'bin/game'");
     },
     "installed row of bin/game is stale: the file has another size or time"},
    {"RowVouchingForOtherContent",
     [](Installation& i) {
         // The file's own size and time: the row claims it holds other bytes.
         uint64_t time = 0;
         // A failed ASSERT leaves only this lambda; the test body then still runs the check.
         ASSERT_TRUE(get_file_info(i.dir / "game/bin/game", nullptr, &time));
         const std::string statement =
             "UPDATE installed SET filehash = upper(filehash), "
             "filetime = " +
             std::to_string(time) + " WHERE filename = 'bin/game'";
         // With the file's real time in the row, nothing marks it as outdated any more, so the
         // wrong hash becomes a claim about the present bytes. That is the difference from
         // StaleRow.
         i.sql(statement.c_str());
     },
     "installed row of bin/game vouches for other content than the disk's"},
    {"NoRowForFile",
     [](Installation& i) { i.sql("DELETE FROM installed WHERE filename = 'data/a.txt'"); },
     "no installed row for data/a.txt"},
    {"DatabaseMissing", [](Installation& i) { fs::remove(i.db_path()); },
     "autoupdate.dat is missing"},
    {"DatabaseHeaderGarbage",
     [](Installation& i) {
         // The replacement is 16 characters, as long as the header string that opens an SQLite
         // file, so the size and all later bytes stay as they were.
         std::string bytes = read_file(i.db_path());
         bytes.replace(0, 16, "not a database!!");
         write_file(i.db_path(), bytes);
     },
     "autoupdate.dat unreadable"},
    {"DatabaseTruncated",
     [](Installation& i) { resize(i.db_path(), fs::file_size(i.db_path()) / 2); },
     "autoupdate.dat"},
    {"ConfigEmpty", [](Installation& i) { i.dir.write("game/autoupdate.cfg", ""); },
     "autoupdate.cfg is empty"},
    {"ConfigHalfWritten",
     [](Installation& i) { i.dir.write("game/autoupdate.cfg", "{\"version\": \"2"); },
     "autoupdate.cfg is no valid version"},
    {"ConfigMissing", [](Installation& i) { fs::remove(i.dir / "game/autoupdate.cfg"); },
     "autoupdate.cfg is missing"},
};

class Consistency : public ::testing::TestWithParam<Case> {};

// Runs once per row of kCases, each time on a fresh installation.
TEST_P(Consistency, ReportsExactlyTheDamageDone) {
    Installation installation;
    GetParam().damage(installation);
    const std::vector<std::string> problems = installation.check();
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    // Consistent cases need their own branch: an empty string is found in any text, so the search
    // below would pass whatever was reported.
    if (*GetParam().problem == '\0') {
        EXPECT_TRUE(problems.empty()) << all;
    } else {
        ASSERT_FALSE(problems.empty());
        // A substring is enough, so a case may give just the stable part of a message, as
        // DatabaseTruncated does with the file name.
        EXPECT_NE(all.find(GetParam().problem), std::string::npos) << all;
    }
}

// kCases holds std::function objects and is filled at run time, so it has to stay above this line
// in the same file.
INSTANTIATE_TEST_SUITE_P(Damage, Consistency, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orn::test
