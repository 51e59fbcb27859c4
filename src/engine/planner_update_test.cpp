// Updating, repairing and installing modules: which files are fetched, what
// happens to the files they replace, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/install_test_support.h"

namespace orn::Updater {
namespace {

using test::sha256_hex;

// Starts each test from an installation at 1.0 and a target list that differs from it in one way
// per file. The tests call load() themselves, so they can still change the zipdb or the
// configuration before it is read.
class UpdateTest : public test::InstallFixture {
  protected:
    UpdateTest() {
        engine.config().modules = {"core"};
        engine.config().version = "1.0";
        zipdb.launch = "bin/game";
        // Installed at 1.0: one file per case of the table of the update.
        install("keep.txt", "same", "core");  // unchanged: left alone
        install("edited.txt", "v1", "core");  // changed by the player since
        // Written past the database: the row still describes "v1", which is also what the target
        // wants. Row and target agree, so only a check of the file on disk can show that it must
        // be fetched.
        base.write("edited.txt", "player's edit");
        install("rehash.txt", "old", "core");     // the target has new content
        install("old/gone.txt", "gone", "core");  // the target dropped it
        // Has to follow the installs, so that the folder "old" is counted and can be removed once
        // its only file is deleted.
        engine.directories().count_dirs(engine.directories().installed_dirs(), "installed");
        add("core", "keep.txt", "same");
        add("core", "edited.txt", "v1");
        add("core", "rehash.txt", "new");
        add("core", "bin/game", "game");  // new
    }
};

TEST_F(UpdateTest, FetchesOnlyWhatDiffersAndBacksUpWhatItDidNotInstall) {
    // Taken before the update, because a rewrite with the same bytes would pass a comparison of
    // contents.
    const uint64_t keep_time = file_time("keep.txt");
    load();

    engine.planner().update("openbeta", false, stage);

    // The order is that of the add() calls; keep.txt is missing because its row, its file and the
    // target agree.
    EXPECT_EQ(stage.staged, (std::vector<std::string>{"edited.txt", "rehash.txt", "bin/game"}));
    EXPECT_EQ(stage.prepared, std::vector<bool>{true});
    EXPECT_EQ(stage.labels, std::vector<std::string>{"update"});
    // Unchanged: not touched at all.
    EXPECT_EQ(file_time("keep.txt"), keep_time);
    EXPECT_FALSE(controller.logged("INSTALL keep.txt"));
    // Changed by the player: fetched again, the edit kept as a backup.
    EXPECT_EQ(base.read("edited.txt"), "v1");
    EXPECT_EQ(base.read("_backup.000/edited.txt"), "player's edit");
    // New content: the intact old file is deleted, not backed up.
    EXPECT_EQ(base.read("rehash.txt"), "new");
    EXPECT_FALSE(base.exists("_backup.000/rehash.txt"));
    EXPECT_EQ(row_hash("rehash.txt"), sha256_hex("new"));
    // Dropped: deleted with its row and its emptied folder.
    EXPECT_FALSE(base.exists("old"));
    EXPECT_FALSE(has_row("old/gone.txt"));
    EXPECT_EQ(base.read("bin/game"), "game");
    EXPECT_EQ(row_time("bin/game"), static_cast<int64_t>(file_time("bin/game")));
    // Four rows before, less old/gone.txt, plus bin/game. The two refetched files replace their
    // rows rather than adding second ones.
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 4);
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 0);
    // The staging folder goes too once its file has been moved into place.
    EXPECT_FALSE(base.exists("_downloads/bin"));

    const InstallConfig& config = engine.config();
    EXPECT_EQ(config.version, "2.0");
    EXPECT_EQ(config.launch, "bin/game");
    EXPECT_EQ(config.branch, "openbeta");
    // Temporary tables and triggers must not outlive the update: a delete trigger left on the
    // connection would act on later deletes of rows.
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master"), 0);
}

TEST_F(UpdateTest, StagesComeInTheirOrder) {
    // Writes to the same log as the planner, so positions in one string give the order of the
    // stages.
    struct RecordingRuntimes : RuntimeStep {
        test::ScriptedController& c;
        std::vector<bool> runs;
        explicit RecordingRuntimes(test::ScriptedController& controller) : c(controller) {}
        void install_runtimes(bool repair) override {
            runs.push_back(repair);
            c.log_info("RUNTIMES");
        }
    } runtimes(controller);
    engine.planner().set_runtime_step(&runtimes);
    controller.set_debug_logging(true);  // for the DELETE lines
    load();

    engine.planner().update("", false, stage);

    EXPECT_EQ(runtimes.runs, std::vector<bool>{false});
    const std::string& log = controller.log;
    const size_t removed = log.find("DELETE old/gone.txt");
    const size_t installed = log.find("INSTALL bin/game");
    const size_t ran = log.find("RUNTIMES");
    // One check for npos is enough. It is the largest size_t, so a missing DELETE or INSTALL line
    // makes one of the comparisons below fail by itself.
    ASSERT_NE(ran, std::string::npos);
    EXPECT_LT(removed, installed);
    EXPECT_LT(installed, ran);
    EXPECT_EQ(engine.config().branch, "");  // no branch given: none stored
}

TEST_F(UpdateTest, FailedDownloadLeavesTheInstallationAsItWas) {
    // The first round fails while preparing, the second after one file has been staged. The second
    // runs on what the first left, with the same zipdb still open, so load() is called only once.
    for (bool at_planning : {true, false}) {
        SCOPED_TRACE(at_planning);
        stage.fail_prepare = at_planning;
        // -1 sets no limit; 1 lets a single file through before the failure.
        stage.fail_after = at_planning ? -1 : 1;
        if (at_planning) load();

        EXPECT_THROW(engine.planner().update("openbeta", false, stage), std::runtime_error);

        EXPECT_EQ(base.read("old/gone.txt"), "gone");
        EXPECT_EQ(base.read("rehash.txt"), "old");
        EXPECT_EQ(base.read("edited.txt"), "player's edit");
        EXPECT_FALSE(base.exists("bin/game"));
        EXPECT_FALSE(base.exists("_backup.000"));
        EXPECT_EQ(count("SELECT COUNT() FROM installed"), 4);
        EXPECT_EQ(row_hash("rehash.txt"), sha256_hex("old"));
        // The check did run: the edit is known, and fetched next time.
        EXPECT_EQ(row_time("edited.txt"), std::nullopt);
        EXPECT_EQ(engine.config().version, "1.0");
        EXPECT_EQ(engine.config().branch, "");
    }
    // What was staged stays staged and is not fetched again.
    EXPECT_EQ(stage.staged, std::vector<std::string>{"edited.txt"});
    stage.fail_after = -1;
    engine.planner().update("", false, stage);
    // The third run adds only the two files still lacking. Had edited.txt been fetched again, it
    // would stand here twice.
    EXPECT_EQ(stage.staged, (std::vector<std::string>{"edited.txt", "rehash.txt", "bin/game"}));
    EXPECT_EQ(base.read("edited.txt"), "v1");
}

TEST_F(UpdateTest, EmptyVersionIsRefusedBeforeTheCheck) {
    zipdb.version = "";
    load();

    try {
        engine.planner().update("", false, stage);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Empty update specified");
    }
    // The check would have marked the edited file.
    EXPECT_NE(row_time("edited.txt"), std::nullopt);
    // The refusal also comes before the stage is asked to prepare anything.
    EXPECT_TRUE(stage.prepared.empty());
}

TEST_F(UpdateTest, RepairReinstallsTheInstalledModulesAndKeepsStagedFilesInPlace) {
    // A configured module without installed rows is dropped from the list by the repair, which
    // leaves just "core".
    engine.config().modules = {"core", "ghost"};  // "ghost" has no rows
    engine.config().lang = "";
    engine.config().version = "2.0";
    load();

    engine.planner().update("", true, stage);

    EXPECT_EQ(stage.prepared, std::vector<bool>{false});  // nothing taken out of the installation
    EXPECT_EQ(stage.labels, std::vector<std::string>{"repair"});
    EXPECT_EQ(engine.config().modules, std::vector<std::string>{"core"});
    // A repair fills in an empty language with this default.
    EXPECT_EQ(engine.config().lang, "EN");
    EXPECT_EQ(base.read("edited.txt"), "v1");
    EXPECT_EQ(base.read("_backup.000/edited.txt"), "player's edit");
}

// Here hd and sd exclude each other, while core belongs to no group. Each test sets up its own
// installed files before load().
class InstallModuleTest : public test::InstallFixture {
  protected:
    InstallModuleTest() {
        engine.config().version = "2.0";
        zipdb.exclusive_groups = {{"hd", "sd"}};
        add("core", "core.txt", "core");
        add("hd", "tex/hd.dat", "HD");
        add("sd", "tex/sd.dat", "SD");
        add("sd", "shared.txt", "shared v2");
    }
};

TEST_F(InstallModuleTest, IntactModuleDownloadsNothingButStillReordersAndExcludes) {
    install("core.txt", "core", "core");
    install("tex/hd.dat", "HD", "hd");
    install("tex/sd.dat", "SD", "sd");
    install("shared.txt", "shared v2", "sd");
    // sd stands first on purpose. Selecting it moves it to the end, giving core, hd, sd; removing
    // hd then leaves core, sd, although no file was fetched.
    engine.config().modules = {"sd", "core", "hd"};
    load();

    engine.planner().install_module("sd", stage);

    EXPECT_TRUE(stage.staged.empty());
    EXPECT_EQ(stage.prepared, std::vector<bool>{true});
    EXPECT_EQ(stage.labels, std::vector<std::string>{"sd"});
    // The trailing space makes this match the install line of any file.
    EXPECT_FALSE(controller.logged("INSTALL "));
    EXPECT_EQ(base.read("tex/sd.dat"), "SD");
    // hd shares a group with sd: uninstalled; core is not in the group.
    EXPECT_FALSE(base.exists("tex/hd.dat"));
    EXPECT_FALSE(has_row("tex/hd.dat"));
    EXPECT_TRUE(has_row("core.txt"));
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"core", "sd"}));
    EXPECT_EQ(std::count(controller.titles.begin(), controller.titles.end(),
                         "Preparing to install sd ..."),
              1);
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master"), 0);
}

TEST_F(InstallModuleTest, ReplacedFilesAreDeletedWhenIntactBackedUpWhenChanged) {
    install("core.txt", "core", "core");
    // The row belongs to core, but the target lists the file under sd, so the install has to take
    // the row over as well as the file.
    install("shared.txt", "shared v1", "core");  // another module's, intact
    install("tex/sd.dat", "SD v1", "sd");        // an older sd, changed since
    base.write("tex/sd.dat", "modded");
    engine.config().modules = {"core"};
    load();

    engine.planner().install_module("sd", stage);

    // core.txt is not considered, since only the files of the requested module are compared.
    EXPECT_EQ(stage.staged, (std::vector<std::string>{"tex/sd.dat", "shared.txt"}));
    EXPECT_EQ(base.read("shared.txt"), "shared v2");
    EXPECT_FALSE(base.exists("_backup.000/shared.txt"));  // intact: deleted
    EXPECT_EQ(base.read("tex/sd.dat"), "SD");
    EXPECT_EQ(base.read("_backup.000/tex/sd.dat"), "modded");
    EXPECT_EQ(row_hash("shared.txt"), sha256_hex("shared v2"));
    // tex/sd.dat and shared.txt. core falls from two rows to one because shared.txt changed owner
    // and was not entered twice.
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE module = 'sd'"), 2);
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE module = 'core'"), 1);
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE type = 'trigger'"), 0);
}

TEST_F(InstallModuleTest, RefusalsComeBeforeAnyChange) {
    install("core.txt", "core", "core");
    // Each case breaks one condition only: "nope" comes with the matching version, and "sd" is a
    // known module.
    struct Case {
        const char* installed_version;
        const char* module;
        const char* message;
    } cases[] = {
        {"2.0", "nope", "Unknown module nope"},
        {"1.0", "sd", "Installed version 1.0 does not match zipdb version 2.0."},
    };
    load();
    for (const Case& c : cases) {
        // Set anew in each round, so that a case does not depend on the one before.
        engine.config().version = c.installed_version;
        engine.config().modules = {"core"};
        try {
            engine.planner().install_module(c.module, stage);
            ADD_FAILURE() << c.module;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(stage.prepared.empty());
        // A module selected before the version check would show up here as a second entry.
        EXPECT_EQ(engine.config().modules, std::vector<std::string>{"core"});
    }
}

}  // namespace
}  // namespace orn::Updater
