// Linux only: planted symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/sqlite3.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

// The database lies in a folder others may write: a link planted at its
// name must not have SQLite write to what it leads to.
TEST(SQLite3Open, RefusesALinkOrASpecialFileAtTheName) {
    orn::test::TempDir dir;
    {
        SQLite3 victim;
        victim.open(dir / "victim.db");
        victim.exec("CREATE TABLE t(a)");
    }
    const std::string before = dir.read("victim.db");
    std::filesystem::create_symlink(dir / "victim.db", dir / "link.db");
    std::filesystem::create_directory(dir / "folder.db");
    for (const char* name : {"link.db", "folder.db"}) {
        SCOPED_TRACE(name);
        SQLite3 db;
        try {
            db.open(dir / name);
            db.exec("CREATE TABLE u(b)");
            ADD_FAILURE() << "opened";
        } catch (const SQLite3::Error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(dir.read("victim.db"), before);
}

}  // namespace
}  // namespace orn::Updater
