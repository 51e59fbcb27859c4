#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

class InstallDbTest : public ::testing::Test {
  protected:
    InstallDbTest() { engine.set_base_dir(base.path()); }

    // name|sql of every schema object, in a stable order.
    std::vector<std::string> schema() {
        std::vector<std::string> out;
        SQLite3::Statement s(engine.db(),
                             "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
        while (s.step()) {
            std::string type = s.column_text();
            std::string name = s.column_text();
            out.push_back(type + "|" + name + "|" + s.column_text());
        }
        return out;
    }

    void insert(const std::string& filename, const char* module) {
        SQLite3::Statement s(engine.db(),
                             "INSERT INTO installed (filename, filesize, filehash, module) "
                             "VALUES (?, 1, 'h', ?)");
        s.bind_text(filename);
        module ? s.bind_text(module) : s.bind_null();
        s.step();
    }

    uintmax_t db_size() { return std::filesystem::file_size(base / "autoupdate.dat"); }

    orn::test::TempDir base;
    test::ScriptedController controller;
    Engine engine{controller};
};

const std::vector<std::string> kFreshSchema = {
    "index|installed_by_hash|CREATE INDEX installed_by_hash ON installed(filehash)",
    "index|installed_by_mod|CREATE INDEX installed_by_mod ON installed(module)",
    "index|sqlite_autoindex_installed_1|",
    "table|installed|CREATE TABLE installed( filename TEXT PRIMARY KEY NOT NULL, filesize "
    "INTEGER NOT NULL, filehash CHAR(96) NOT NULL, filetime INTEGER, module TEXT)",
};

TEST_F(InstallDbTest, FreshDatabaseHasTheTableAndBothIndexes) {
    ASSERT_FALSE(base.exists("autoupdate.dat"));
    engine.open_db();
    EXPECT_TRUE(base.exists("autoupdate.dat"));
    EXPECT_EQ(schema(), kFreshSchema);

    insert("bin/game", "core");
    engine.close_db();
    EXPECT_FALSE(engine.db().is_open());

    // A second run finds everything in place and keeps the rows.
    engine.open_db();
    EXPECT_EQ(schema(), kFreshSchema);
    std::vector<std::string> modules;
    engine.installed_modules(modules);
    EXPECT_EQ(modules, std::vector<std::string>{"core"});
}

TEST_F(InstallDbTest, DroppedIndexesComeBackOnTheNextOpen) {
    engine.open_db();
    engine.db().exec("DROP INDEX installed_by_mod; DROP INDEX installed_by_hash");
    engine.close_db();
    engine.open_db();
    EXPECT_EQ(schema(), kFreshSchema);
}

TEST_F(InstallDbTest, InstalledModulesAreDistinctAndReplaceTheList) {
    engine.open_db();
    std::vector<std::string> modules = {"stale"};
    engine.installed_modules(modules);
    EXPECT_TRUE(modules.empty());

    insert("a/1", "a");
    insert("b/1", "b");
    insert("a/2", "a");
    insert("orphan", nullptr);
    engine.installed_modules(modules);
    std::sort(modules.begin(), modules.end());
    EXPECT_EQ(modules, (std::vector<std::string>{"", "a", "b"}));
}

TEST_F(InstallDbTest, FileThatIsNoDatabaseIsRefusedAndKeptByteForByte) {
    std::string content = "autoupdate data of some other program\n";
    content += std::string(3000, '\x7f');
    base.write("autoupdate.dat", content);
    try {
        engine.open_db();
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
        EXPECT_STREQ(e.what(), "file is not a database");
    }
    EXPECT_FALSE(engine.db().is_open());
    EXPECT_EQ(base.read("autoupdate.dat"), content);
    EXPECT_FALSE(base.exists("autoupdate.dat-journal"));
}

TEST_F(InstallDbTest, CloseDbCompactsTheFileButTheDestructorDoesNot) {
    auto fill_and_empty = [&](Engine& e) {
        e.open_db();
        SQLite3::Transaction tx(e.db(), false);
        SQLite3::Statement s(
            e.db(), "INSERT INTO installed (filename, filesize, filehash) VALUES (?, ?, ?)");
        for (int i = 0; i < 3000; ++i) {
            s.bind_text("data/file" + std::to_string(i))
                .bind_int64(i)
                .bind_text(std::string(64, 'f'));
            s.step();
            s.reset();
        }
        s.finalize();
        tx.commit();
        e.db().exec("DELETE FROM installed");
    };

    {
        Engine dropped(controller);
        dropped.set_base_dir(base.path());
        fill_and_empty(dropped);
    }
    const uintmax_t unvacuumed = db_size();

    fill_and_empty(engine);
    engine.close_db();
    EXPECT_LT(db_size() * 4, unvacuumed);

    // The engine's destructor released the file: it opens again cleanly.
    engine.open_db();
    EXPECT_EQ(schema(), kFreshSchema);
}

TEST_F(InstallDbTest, CommitFailingWhileUnwindingReachesTheLog) {
    engine.open_db();
    engine.db().exec(
        "PRAGMA foreign_keys = ON;"
        "CREATE TEMP TABLE owner(id INTEGER PRIMARY KEY);"
        "CREATE TEMP TABLE owned(o INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        SQLite3::Transaction tx(engine.db(), true);
        engine.db().exec("INSERT INTO owned VALUES (1)");
    }
    EXPECT_TRUE(
        controller.logged("ERROR: Can't commit transaction: FOREIGN KEY constraint failed\r\n"));
    // Rolled back: the connection is out of the transaction and usable.
    SQLite3::Transaction next(engine.db(), false);
    next.commit();
}

}  // namespace
}  // namespace orn::Updater
