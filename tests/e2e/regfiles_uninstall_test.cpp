// The real ZYT_updater records the files of a module that a full installer
// left in place, then uninstalls it again, on a real folder and database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/regfiles_fixture.h"

namespace orn::test {
namespace {

using RegfilesUninstall = RegfilesFixture;

// Follows three files of core through both commands: one unchanged, one already edited when
// registered, one edited afterwards. Uninstalling deletes the first and moves the other two to the
// backup folder.
TEST_F(RegfilesUninstall, RegisteredModuleIsUninstalledWithBackupOfChangedFiles) {
    ProgramResult r = run({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    dir.write("game/data/a/x.dat", "x data, edited");  // registered as changed (size)

    r = run({"regfiles", dir / "v1.zipdb", "core"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A row reads path, module, time. NULL marks x.dat, whose size differs from the zipdb's; it is
    // still recorded, so the uninstall can find it and back it up.
    EXPECT_EQ(rows(), (std::vector<std::string>{"bin/game core time", "data/a/b/y.dat core time",
                                                "data/a/x.dat core NULL"}));
    EXPECT_EQ(config().modules, std::vector<std::string>{"core"});
    EXPECT_EQ(config().version, "1.0");
    EXPECT_FALSE(dir.exists("game/autoupdate_log.txt"));  // regfiles opens no log

    dir.write("game/bin/game", "GAME BINARY");  // same size, new time: hashed, changed
    r = run({"--apply", "uninstall", "core"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // The rows go for backed-up files as well as for the deleted one.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());
    EXPECT_EQ(dir.read("game/_backup.000/bin/game"), "GAME BINARY");
    EXPECT_EQ(dir.read("game/_backup.000/data/a/x.dat"), "x data, edited");
    EXPECT_FALSE(dir.exists("game/bin/game"));
    EXPECT_FALSE(dir.exists("game/data/a/b"));  // emptied by our deletion
    EXPECT_TRUE(dir.exists("game/data/a"));     // its backed-up file was never released
    // Belongs to module hd, which was not registered here, so uninstalling core must leave it.
    EXPECT_EQ(dir.read("game/hd/tex.dat"), "textures");

    const std::string log = dir.read("game/autoupdate_log.txt");
    EXPECT_NE(log.find("STATUS: Uninstalling core...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO : DELETE data/a/b/y.dat\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO : RMDIR " + updater_path(game + "/data/a/b/") + "\r\n"),
              std::string::npos)
        << log;
    // The count covers both outcomes: 1 deleted (y.dat) + 2 backed up (game, x.dat) = 3.
    EXPECT_NE(log.find("INFO : Uninstalled 3 files\r\n"), std::string::npos) << log;
}

TEST_F(RegfilesUninstall, LauncherRelaunchesAndStarRemovesEveryModule) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    ASSERT_EQ(run({"regfiles", dir / "v1.zipdb", "core"}).exit_code, 0);
    // A second regfiles adds its module to the configuration and keeps core.
    ASSERT_EQ(run({"regfiles", dir / "v1.zipdb", "hd"}).exit_code, 0);
    EXPECT_EQ(config().modules, (std::vector<std::string>{"core", "hd"}));

    ProgramResult r = run({"uninstall", "*"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());
    // No file was edited, so each is deleted rather than backed up and the emptied folders go too,
    // unlike data/a in the test above.
    for (const char* gone : {"bin", "data", "hd"})
        EXPECT_FALSE(dir.exists(std::string("game/") + gone)) << gone;
    EXPECT_FALSE(dir.exists("game/_backup.000"));
    const std::string log = dir.read("game/autoupdate_log.txt");
    // The 3 files of core plus hd/tex.dat.
    EXPECT_NE(log.find("INFO : Uninstalled 4 files\r\n"), std::string::npos) << log;
}

TEST_F(RegfilesUninstall, TraversalNameIsRejectedAndNothingOutsideIsTouched) {
    dir.write("victim.txt", "keep me");
    // Size and content match the file on disk, so only the name can cause the refusal.
    zipdb.module("core").part("common").add_content("../victim.txt", "keep me");
    zipdb.write(dir / "evil.zipdb");
    ASSERT_EQ(run({"init"}).exit_code, 0);

    ProgramResult r = run({"regfiles", dir / "evil.zipdb", "core"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());

    // Even a database that lists such a name does not reach outside.
    Updater::test::add_installed_row(dir / "game/autoupdate.dat", "../victim.txt", "keep me",
                                     "core");
    r = run({"--apply", "uninstall", "core"});
    // Skipping the outside name is no error: the row is dropped, its file stays, and the command
    // succeeds although the configuration lists no module.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(dir.read("victim.txt"), "keep me");
    EXPECT_TRUE(rows().empty());
}

TEST_F(RegfilesUninstall, MissingArgumentsFailBeforeAnythingIsWritten) {
    // init has not run, so an autoupdate.dat found afterwards could only come from this command.
    ProgramResult r = run({"regfiles", dir / "v1.zipdb"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Error: regfiles needs a zipdb file and a module name\n"
                            "Usage: ZYT_updater regfiles ZIPDB MODULE"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(dir.exists("game/autoupdate.dat"));
}

}  // namespace
}  // namespace orn::test
