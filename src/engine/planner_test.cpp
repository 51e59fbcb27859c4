#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "platform/os_error.h"
#include "support/installed_fixture.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

class RemoveObsoleteTest : public test::InstalledFixture {
  protected:
    RemoveObsoleteTest() { Schema::recreate_target_files(engine.installation().db.sql()); }
    void target(const std::string& name, const std::string& content) {
        SQLite3::Statement insert(
            engine.installation().db.sql(),
            "INSERT INTO target_files(filename, filesize, filehash, module) VALUES (?, ?, ?, 'm')");
        insert.bind_text(name).bind_int64(static_cast<int64_t>(content.size()));
        insert.bind_text(sha256_hex(content));
        insert.step();
    }
};

TEST_F(RemoveObsoleteTest, DeletesVouchedFilesBacksUpTheRestKeepsTargets) {
    install("keep.txt", "same", "m");
    target("keep.txt", "same");
    install("old/gone.txt", "gone", "m");  // not in the target, vouched for
    install("rehashed.txt", "v1", "m");    // the target has another hash
    target("rehashed.txt", "v2");
    base.write("unsure.txt", "user data");  // not vouched for: must survive
    add_row("unsure.txt", 9, sha256_hex("user data"), std::nullopt, "m");
    add_row("vanished.txt", 1, sha256_hex("v"), std::nullopt, "m");  // nothing on disk
    engine.directories().count_dirs(engine.directories().installed_dirs(), "installed");

    engine.planner().remove_obsolete();

    EXPECT_EQ(base.read("keep.txt"), "same");
    EXPECT_FALSE(base.exists("old/gone.txt"));
    EXPECT_FALSE(base.exists("old"));  // emptied and known to the counter
    EXPECT_FALSE(base.exists("rehashed.txt"));
    EXPECT_EQ(base.read("_backup.000/unsure.txt"), "user data");
    EXPECT_FALSE(base.exists("_backup.000/vanished.txt"));
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 1);
    EXPECT_TRUE(has_row("keep.txt"));
    EXPECT_EQ(controller.titles.back(), "Removing obsolete files...");
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'to_remove'"), 0);
}

TEST_F(RemoveObsoleteTest, FailedDeletionKeepsTheRowsOfUnhandledFiles) {
    for (const char* name : {"a.txt", "c.txt", "e.txt"}) install(name, name, "m");
    // A directory where a vouched-for file should be: the deletion fails.
    fs::create_directories(base / "d.txt/inside");
    add_row("d.txt", 4, sha256_hex("d"), 1, "m");

    EXPECT_THROW(engine.planner().remove_obsolete(), OSError);

    // Whatever was handled before the failure is forgotten, the rest is not.
    EXPECT_TRUE(has_row("d.txt"));
    EXPECT_TRUE(base.exists("d.txt/inside"));
    for (const char* name : {"a.txt", "c.txt", "e.txt"})
        EXPECT_EQ(has_row(name), base.exists(name)) << name;
    EXPECT_TRUE(controller.logged("ERROR: Can't delete "));
}

TEST_F(RemoveObsoleteTest, NameLeavingTheBaseDirectoryIsForgottenNotTouched) {
    orn::test::TempDir outside;
    outside.write("victim.txt", "keep me");
    const std::string rel = "../" + path_utf8(base_name(outside.path())) + "/victim.txt";
    add_row(rel, 7, sha256_hex("keep me"), 1, "m");

    engine.planner().remove_obsolete();

    EXPECT_EQ(outside.read("victim.txt"), "keep me");
    EXPECT_FALSE(has_row(rel));
    EXPECT_TRUE(controller.logged("ERROR: Can't remove obsolete file: Unsafe file name " + rel));
}

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
class LinkedObsoleteTest : public test::LinkedInstallFixture {
  protected:
    // An empty target: every installed file is obsolete.
    LinkedObsoleteTest() {
        Schema::recreate_target_files(engine.installation().db.sql());
        engine.directories().count_dirs(engine.directories().installed_dirs(), "installed");
    }
};

TEST_F(LinkedObsoleteTest, NothingIsDeletedOrBackedUpThroughALink) {
    engine.planner().remove_obsolete();

    EXPECT_EQ(test::listing(outside.path()), before);
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 0);
    EXPECT_TRUE(controller.logged("INFO : SKIP data/x.dat: data is not a folder\r\n"));
    EXPECT_TRUE(links_to("data", "data"));
    // The vouched-for tool's name holds a link: the link is deleted, and
    // with it the folder it emptied.
    EXPECT_FALSE(base.exists("bin"));
    EXPECT_FALSE(base.exists("_backup.000"));
    EXPECT_FALSE(base.exists("plain.txt"));
}
#endif  // ZYT_POSIX

TEST_F(RemoveObsoleteTest, DropPlanTablesRemovesEveryPlanningObject) {
    Schema::recreate_to_install(engine.installation().db.sql());

    engine.planner().drop_plan_tables();

    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master"), 0);
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_master WHERE name LIKE 'installed_by_%'"), 0);
    // Safe to repeat; the next open_db brings the installed indexes back.
    EXPECT_NO_THROW(engine.planner().drop_plan_tables());
    engine.installation().db.sql().close();
    engine.open_db();
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_master WHERE type = 'index' AND name LIKE "
                    "'installed_by_%'"),
              2);
}

}  // namespace
}  // namespace orn::Updater
