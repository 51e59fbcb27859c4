/*
 * Checks that recorded serials are kept per branch and only rise, and that reading leaves a
 * directory without a database as it was.
 */
#include "db/accepted_catalogues.h"

#include <gtest/gtest.h>

#include "db/install_db.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

TEST(AcceptedCatalogues, SerialsOnlyGrowPerBranch) {
    test::TempDir dir;
    SQLite3 db;
    db.open(dir / "autoupdate.dat");
    // The table does not exist yet; the first record creates it.
    EXPECT_EQ(AcceptedCatalogues::highest_serial(db, "release"), 0u);
    AcceptedCatalogues::record(db, "release", 5);
    AcceptedCatalogues::record(db, "release", 3);
    AcceptedCatalogues::record(db, "beta", 9);
    EXPECT_EQ(AcceptedCatalogues::highest_serial(db, "release"), 5u);
    EXPECT_EQ(AcceptedCatalogues::highest_serial(db, "beta"), 9u);
    EXPECT_EQ(AcceptedCatalogues::highest_serial(db, "other"), 0u);
    // highest_serial_in opens a connection of its own, so this shows the rows are in the file.
    db.close();
    EXPECT_EQ(AcceptedCatalogues::highest_serial_in(dir.path(), "release"), 5u);
}

TEST(AcceptedCatalogues, ReadingAMissingDatabaseCreatesNothing) {
    test::TempDir dir;
    EXPECT_EQ(AcceptedCatalogues::highest_serial_in(dir.path(), "release"), 0u);
    EXPECT_FALSE(path_exists(dir / InstallDb::kFileName));
}

}  // namespace
}  // namespace orn::Updater
