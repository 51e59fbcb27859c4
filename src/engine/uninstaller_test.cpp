#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/installed_fixture.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

class UninstallTest : public test::InstalledFixture {
  protected:
    UninstallTest() {
        install("a/x.txt", "x content", "m");
        install("a/b/y.txt", "y content", "m");
        install("c/z.txt", "z content", "other");
        engine.config().modules = {"m", "other"};
    }
    bool is_dir(const std::string& rel) const { return is_directory(base / rel); }
};

TEST_F(UninstallTest, DeletesIntactFilesAndTheDirectoriesTheyEmptied) {
    engine.uninstall("m");

    EXPECT_FALSE(base.exists("a/x.txt"));
    EXPECT_FALSE(base.exists("a/b/y.txt"));
    EXPECT_FALSE(base.exists("a"));
    EXPECT_EQ(base.read("c/z.txt"), "z content");
    EXPECT_FALSE(has_row("a/x.txt"));
    EXPECT_FALSE(has_row("a/b/y.txt"));
    EXPECT_TRUE(has_row("c/z.txt"));
    EXPECT_EQ(engine.config().modules, std::vector<std::string>{"other"});
    EXPECT_EQ(controller.titles.back(), "Uninstalling m...");

    // Bottom-up: the deeper directory goes first.
    const std::string log = lines();
    const size_t inner = log.find("INFO : RMDIR " + path_utf8(base / "a/b/") + "\r\n");
    const size_t outer = log.find("INFO : RMDIR " + path_utf8(base / "a/") + "\r\n");
    ASSERT_NE(inner, std::string::npos) << log;
    ASSERT_NE(outer, std::string::npos) << log;
    EXPECT_LT(inner, outer);
    EXPECT_TRUE(controller.logged("INFO : DELETE a/b/y.txt\r\n"));
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 2 files\r\n"));
    // The trigger lived only for the operation.
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE type = 'trigger'"), 0);
}

TEST_F(UninstallTest, ModifiedFileIsBackedUpAndKeepsItsDirectory) {
    base.write("a/x.txt", "edited by the user");

    engine.uninstall("m");

    EXPECT_FALSE(base.exists("a/x.txt"));
    EXPECT_EQ(base.read("_backup.000/a/x.txt"), "edited by the user");
    EXPECT_FALSE(base.exists("a/b"));
    // Its counter was not released, so 'a/' stays although it is empty now.
    EXPECT_TRUE(is_dir("a"));
    EXPECT_TRUE(controller.logged("INFO : BACKUP a/x.txt\r\n"));
    EXPECT_FALSE(has_row("a/x.txt"));
}

TEST_F(UninstallTest, MissingFileIsSkippedButItsRowCounted) {
    fs::remove(base / "a/b/y.txt");

    engine.uninstall("m");

    EXPECT_FALSE(has_row("a/b/y.txt"));
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 2 files\r\n"));
    EXPECT_FALSE(controller.logged("BACKUP"));
    EXPECT_FALSE(base.exists("_backup.000"));
    // a/b/ was never released, a/ was released once only.
    EXPECT_TRUE(is_dir("a/b"));
}

TEST_F(UninstallTest, StarRemovesEveryModule) {
    engine.uninstall("*");

    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 0);
    EXPECT_TRUE(engine.config().modules.empty());
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 3 files\r\n"));
    EXPECT_FALSE(base.exists("a"));
    EXPECT_FALSE(base.exists("c"));
    EXPECT_TRUE(base.exists("autoupdate.dat"));
}

TEST_F(UninstallTest, ModuleWithoutRowsStillLeavesTheConfiguredList) {
    engine.config().modules = {"m", "ghost", "other"};

    engine.uninstall("ghost");

    EXPECT_TRUE(controller.logged("INFO : Uninstalled 0 files\r\n"));
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"m", "other"}));
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 3);
}

TEST_F(UninstallTest, UntrackedFileKeepsItsDirectoryAndIsLogged) {
    base.write("a/b/notes.txt", "mine");

    engine.uninstall("m");

    EXPECT_EQ(base.read("a/b/notes.txt"), "mine");
    // The error line carries the system's reason; the parent is still tried.
    const std::string log = lines();
    const size_t error = log.find("ERROR: RMDIR ");
    ASSERT_NE(error, std::string::npos) << log;
    EXPECT_NE(log.substr(error, log.find("\r\n", error) - error).find(path_utf8(base / "a/b")),
              std::string::npos);
    EXPECT_TRUE(controller.logged("INFO : RMDIR " + path_utf8(base / "a/") + "\r\n"));
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 2 files\r\n"));
    EXPECT_FALSE(has_row("a/x.txt"));
}

TEST_F(UninstallTest, CancelIsIgnoredAndEveryRowStillGoes) {
    // The first cancellation point fires, and every later one too.
    controller.cancel_after_sleeps = 1;

    engine.uninstall("m");

    EXPECT_TRUE(controller.logged("INFO : Cancel ignored\r\n"));
    EXPECT_FALSE(has_row("a/x.txt"));
    EXPECT_FALSE(has_row("a/b/y.txt"));
    EXPECT_TRUE(base.exists("a/x.txt"));
    EXPECT_TRUE(base.exists("a/b/y.txt"));
}

TEST_F(UninstallTest, UnsafeNameReachesTheLogInPrintableForm) {
    // A hand-edited row must not forge log lines.
    add_row("x\nERROR: forged", 1, sha256_hex("x"), std::nullopt, "m");

    engine.uninstall("m");

    EXPECT_TRUE(controller.logged("ERROR: Unsafe file name x\\x0aERROR: forged\r\n"));
    EXPECT_FALSE(controller.logged("\nERROR: forged"));
}

TEST_F(UninstallTest, ALogThatFailsMidwayNeverBringsBackRowsOfDeletedFiles) {
    // The first file is deleted; at the second the log breaks down, also in
    // the error handler. The DELETE must still complete: were it aborted, the
    // first row would come back although its file is gone.
    controller.fail_log_from = "DELETE a/b/y.txt";

    EXPECT_THROW(engine.uninstall("m"), std::runtime_error);

    EXPECT_FALSE(base.exists("a/x.txt"));
    EXPECT_FALSE(has_row("a/x.txt"));
    EXPECT_FALSE(has_row("a/b/y.txt"));
    EXPECT_TRUE(has_row("c/z.txt"));
}

TEST_F(UninstallTest, NameLeavingTheBaseDirectoryTouchesNothingOutside) {
    orn::test::TempDir outside;
    outside.write("victim.txt", "keep me");
    const std::string rel = "../" + path_utf8(base_name(outside.path())) + "/victim.txt";
    add_row(rel, 7, sha256_hex("keep me"), std::nullopt, "m");

    engine.uninstall("m");

    EXPECT_EQ(outside.read("victim.txt"), "keep me");
    EXPECT_FALSE(has_row(rel));
    EXPECT_TRUE(controller.logged("ERROR: Unsafe file name " + rel + "\r\n"));
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 3 files\r\n"));
}

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
using LinkedUninstallTest = test::LinkedInstallFixture;

TEST_F(LinkedUninstallTest, NothingIsDeletedOrBackedUpThroughALink) {
    engine.uninstall("m");

    EXPECT_EQ(test::listing(outside.path()), before);
    // Every row goes, as for missing files.
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 0);
    EXPECT_TRUE(controller.logged("INFO : Uninstalled 5 files\r\n"));
    EXPECT_TRUE(controller.logged("INFO : SKIP data/b/y.dat: data is not a folder\r\n"));
    // The folder link is not the module's; the link at the tool's own name is
    // not the tool: it is backed up as the link.
    EXPECT_TRUE(links_to("data", "data"));
    EXPECT_FALSE(base.exists("bin/tool"));
    EXPECT_TRUE(links_to("_backup.000/bin/tool", "tool"));
    EXPECT_FALSE(base.exists("plain.txt"));
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
