/*
 * Runs InstallDb against real database files in a temporary directory. The fixture holds the
 * directory, a recording controller and the database, with helpers to list the schema and add
 * rows; the tests then look at tables, file or log. They cover schema creation, closing and
 * compaction, foreign files and odd directory names, and which functions SQL stored in a file may
 * reach.
 */
#include "db/install_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

class InstallDbTest : public ::testing::Test {
  protected:
    InstallDbTest() = default;

    // name|sql of every schema object, in a stable order.
    std::vector<std::string> schema() {
        std::vector<std::string> out;
        SQLite3::Statement s(db.sql(),
                             "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
        while (s.step()) {
            // Each column_text call moves on to the next column, so the calls must keep the order
            // of the SELECT.
            std::string type = s.column_text();
            std::string name = s.column_text();
            out.push_back(type + "|" + name + "|" + s.column_text());
        }
        return out;
    }

    // filename is the primary key, so each row needs a new one; a null module is stored as NULL.
    void insert(const std::string& filename, const char* module) {
        SQLite3::Statement s(db.sql(),
                             "INSERT INTO installed (filename, filesize, filehash, module) "
                             "VALUES (?, 1, 'h', ?)");
        s.bind_text(filename);
        module ? s.bind_text(module) : s.bind_null();
        s.step();
    }

    uintmax_t db_size() { return std::filesystem::file_size(base / "autoupdate.dat"); }

    // Order matters: db is destroyed first, while the controller it logs to and the directory with
    // its file still exist.
    orn::test::TempDir base;
    test::ScriptedController controller;
    InstallDb db{controller};
};

// Ordered by type, then name. SQLite makes the autoindex itself for the text primary key and
// stores no SQL for it, hence the empty third part.
const std::vector<std::string> kFreshSchema = {
    "index|installed_by_hash|CREATE INDEX installed_by_hash ON installed(filehash)",
    "index|installed_by_mod|CREATE INDEX installed_by_mod ON installed(module)",
    "index|sqlite_autoindex_installed_1|",
    "table|installed|CREATE TABLE installed( filename TEXT PRIMARY KEY NOT NULL, filesize "
    "INTEGER NOT NULL, filehash CHAR(96) NOT NULL, filetime INTEGER, module TEXT)",
};

TEST_F(InstallDbTest, FreshDatabaseHasTheTableAndBothIndexes) {
    ASSERT_FALSE(base.exists("autoupdate.dat"));
    db.open(base.path());
    EXPECT_TRUE(base.exists("autoupdate.dat"));
    EXPECT_EQ(schema(), kFreshSchema);

    insert("bin/game", "core");
    db.close();
    EXPECT_FALSE(db.is_open());

    // A second run finds everything in place and keeps the rows.
    db.open(base.path());
    EXPECT_EQ(schema(), kFreshSchema);
    std::vector<std::string> modules;
    db.installed_modules(modules);
    EXPECT_EQ(modules, std::vector<std::string>{"core"});
}

TEST_F(InstallDbTest, DroppedIndexesComeBackOnTheNextOpen) {
    db.open(base.path());
    db.sql().exec("DROP INDEX installed_by_mod; DROP INDEX installed_by_hash");
    db.close();
    db.open(base.path());
    EXPECT_EQ(schema(), kFreshSchema);
}

TEST_F(InstallDbTest, InstalledModulesAreDistinctAndReplaceTheList) {
    db.open(base.path());
    // Must vanish although the table has no rows to replace it.
    std::vector<std::string> modules = {"stale"};
    db.installed_modules(modules);
    EXPECT_TRUE(modules.empty());

    insert("a/1", "a");
    insert("b/1", "b");
    insert("a/2", "a");
    insert("orphan", nullptr);
    db.installed_modules(modules);
    // The query promises no order.
    std::sort(modules.begin(), modules.end());
    // Four rows give three names; the NULL module reads as an empty string.
    EXPECT_EQ(modules, (std::vector<std::string>{"", "a", "b"}));
}

TEST_F(InstallDbTest, FileThatIsNoDatabaseIsRefusedAndKeptByteForByte) {
    std::string content = "autoupdate data of some other program\n";
    content += std::string(3000, '\x7f');
    base.write("autoupdate.dat", content);
    try {
        db.open(base.path());
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
        EXPECT_STREQ(e.what(), "file is not a database");
    }
    EXPECT_FALSE(db.is_open());
    // Neither the schema statements nor the close may touch a foreign file.
    EXPECT_EQ(base.read("autoupdate.dat"), content);
    EXPECT_FALSE(base.exists("autoupdate.dat-journal"));
}

TEST_F(InstallDbTest, CloseDbCompactsTheFileButTheDestructorDoesNot) {
    auto fill_and_empty = [&](InstallDb& e) {
        e.open(base.path());
        // One transaction for all rows spares a commit, and its disk writes, per row.
        SQLite3::Transaction tx(e.sql(), false);
        SQLite3::Statement s(
            e.sql(), "INSERT INTO installed (filename, filesize, filehash) VALUES (?, ?, ?)");
        for (int i = 0; i < 3000; ++i) {
            s.bind_text("data/file" + std::to_string(i))
                .bind_int64(i)
                .bind_text(std::string(64, 'f'));
            s.step();
            s.reset();
        }
        s.finalize();
        tx.commit();
        // Deleting frees pages inside the file; giving them back is left to VACUUM.
        e.sql().exec("DELETE FROM installed");
    };

    {
        // Goes out of scope without close(), so only the destructor runs.
        InstallDb dropped(controller);
        fill_and_empty(dropped);
    }
    const uintmax_t unvacuumed = db_size();

    // The same file is filled again, with the same names, which the DELETE has made free.
    fill_and_empty(db);
    db.close();
    EXPECT_LT(db_size() * 4, unvacuumed);

    // The destructor released the file: it opens again cleanly.
    db.open(base.path());
    EXPECT_EQ(schema(), kFreshSchema);
}

TEST_F(InstallDbTest, CommitFailingWhileUnwindingReachesTheLog) {
    db.open(base.path());
    // foreign_keys cannot change inside a transaction, so it is set first. The tables are
    // temporary and stay out of the file.
    db.sql().exec(
        "PRAGMA foreign_keys = ON;"
        "CREATE TEMP TABLE owner(id INTEGER PRIMARY KEY);"
        "CREATE TEMP TABLE owned(o INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        SQLite3::Transaction tx(db.sql(), true);
        // No owner with id 1 exists, but a deferred constraint is checked only at the commit, so
        // the INSERT passes and the commit in the destructor of tx fails.
        db.sql().exec("INSERT INTO owned VALUES (1)");
    }
    EXPECT_TRUE(
        controller.logged("ERROR: Can't commit transaction: FOREIGN KEY constraint failed\r\n"));
    // Rolled back: the connection is out of the transaction and usable.
    SQLite3::Transaction next(db.sql(), false);
    next.commit();
}

TEST_F(InstallDbTest, BaseDirectoryWhoseNameIsNotUtf8OpensItsOwnFile) {
    // A byte that is no UTF-8 must not turn into a replacement name that
    // SQLite would then create somewhere else.
    const PathString odd = base / "caf\xe9";
    // 0xE9 opens a three-byte UTF-8 sequence that is not completed, so the name is not valid
    // UTF-8.
    orn::create_directories(odd);
    db.open(odd);
    insert("bin/game", "core");
    db.close();
    EXPECT_TRUE(orn::path_exists(join_path(odd, to_native("autoupdate.dat"))));
    EXPECT_FALSE(base.exists("autoupdate.dat"));
    // The replacement name would have been relative to the working directory.
    EXPECT_FALSE(orn::path_exists(to_native("#utf8_error")));
}

TEST_F(InstallDbTest, TriggerStoredInTheFileCannotCallTheProgramsFunctions) {
    // A database file is outside input: a trigger planted in it must not reach
    // a function with side effects, while the program's own statements and
    // its temporary triggers still can.
    int calls = 0;
    // Functions belong to a connection, not to the file, so each open registers it anew.
    auto with_function = [&](SQLite3& sql) {
        sql.create_function("side_effect", 1, [&](SQLite3::FunctionCall& call) {
            ++calls;
            call.result_int(0);
        });
    };
    db.open(base.path(), with_function);
    db.sql().exec(
        "CREATE TRIGGER planted AFTER INSERT ON installed BEGIN SELECT side_effect(NEW.filename); "
        "END");
    db.close();

    db.open(base.path(), with_function);
    EXPECT_THROW(insert("victim", "m"), SQLite3::Error);
    EXPECT_EQ(calls, 0);

    db.sql().exec("SELECT side_effect('direct')");
    // Otherwise the next insert would be refused as well.
    db.sql().exec("DROP TRIGGER planted");
    db.sql().exec(
        "CREATE TEMP TRIGGER own AFTER INSERT ON installed BEGIN SELECT side_effect(NEW.filename); "
        "END");
    insert("ours", "m");
    // One call from the direct SELECT, one from the temporary trigger.
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orn::Updater
