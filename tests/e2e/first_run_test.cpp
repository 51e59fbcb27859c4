// A player's first run with the real programs: the help and version texts,
// init with a server, modules and a key followed by a working update, the
// errors for modules a version does not have, --basedir from another folder
// and the usage errors of the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_fixture.h"
#include "support/updater_run.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;

// Counts the direct entries of the folder, files and folders alike, without going into subfolders.
// The folder must exist: the iterator's constructor throws when it cannot open it.
size_t entries_in(const PathString& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(E2eFirstRun, HelpAndVersionAnswerWithoutTouchingAnything) {
    TempDir dir;
    // The first case spells out its type because the loop deduces the list's element type from it;
    // the bare braces of the others give nothing to deduce from.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"help"},
                                                 {"--console", "help"},
                                                 {"init", "--help"}}) {
        SCOPED_TRACE(args.back());
        const ProgramResult r = run_updater(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // One list serves all the cases, so "init --help" must print the general help too, not
        // only the usage of init.
        for (const char* word :
             {"Usage: ZYT_updater", "init [LANG [ARCH]] [--server URL]", "update", "install MODULE",
              "uninstall MODULE", "repair", "regfiles ZIPDB MODULE", "--basedir DIR", "--run",
              "0 done, 1 failed, 2 cancelled, 10001", "autoupdate_log.txt"})
            EXPECT_TRUE(has(r.output, word)) << word << "\n" << r.output;
        // The search is case-sensitive: "1 failed" in the exit code text passes, but a help text
        // containing the word "Error" would not.
        EXPECT_FALSE(has(r.output, "Error")) << r.output;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--console", "--version"}}) {
        const ProgramResult r = run_updater(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // With position 0, rfind can only match at the very start, so this is a starts-with test;
        // any other output gives npos.
        EXPECT_EQ(r.output.rfind("ZYT_updater ", 0), 0u) << r.output;
        EXPECT_TRUE(has(r.output, ReleaseFixture::arch())) << r.output;
        EXPECT_TRUE(has(r.output, "unsigned catalogues")) << r.output;
    }
    // No log, no database, no configuration, not even the temporary folder.
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

// SetUp publishes version 1.0 but configures no game, so a test has to run init before an update
// can work. The language is DE wherever these tests call init successfully, hence the "DE" in the
// expected files.
class E2eFirstSetup : public ::testing::Test {
  protected:
    void SetUp() override { f.publish("1.0", files, {kExclusiveTextures}); }

    // init as the README shows it, in the game folder.
    ProgramResult init(const std::vector<std::string>& modules) {
        std::vector<std::string> args{
            "init", "DE", "--server", f.catalogue_url(), "--key", fixture_key().public_hex};
        // Each module gets its own flag: {"base", "maps"} becomes "--module base --module maps".
        // An empty list adds nothing and leaves the configuration without modules.
        for (const std::string& m : modules) args.insert(args.end(), {"--module", m});
        return f.run(args);
    }
    // A run from the folder above the game folder.
    ProgramResult run_beside(const std::vector<std::string>& args) {
        // Only the working folder differs from a normal run, so a relative "game" on the command
        // line resolves to the game folder.
        ProgramOptions o = f.options();
        o.cwd = f.dir.path();
        return run_program(f.argv(args), o);
    }

    ReleaseFixture f;
    const ReleaseFiles files = sample_release();
};

TEST_F(E2eFirstSetup, InitWithServerModuleAndKeyThenUpdateWorks) {
    ProgramResult r = init({"base", "maps"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Wrote autoupdate.cfg in ")) << r.output;
    // The labels are padded to a common column, so the number of spaces is part of what is
    // compared.
    EXPECT_TRUE(has(r.output, "language:     DE\n")) << r.output;
    EXPECT_TRUE(has(r.output, "architecture: " + ReleaseFixture::arch() + "\n")) << r.output;
    EXPECT_TRUE(has(r.output, "server:       " + f.catalogue_url() + "\n")) << r.output;
    EXPECT_TRUE(has(r.output, "modules:      base,maps\n")) << r.output;
    EXPECT_TRUE(has(r.output, "trusted keys: Config/trusted_keys.txt (1 key)")) << r.output;
    // The printed summary alone would not show what was saved, so the URL and the key are also
    // read back from the game folder.
    EXPECT_EQ(f.config().update_url, f.catalogue_url());
    EXPECT_EQ(f.read_game("Config/trusted_keys.txt"), fixture_key().public_hex + "\n");

    // No server, module or key is passed here: the update has to find them in what init wrote.
    r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Successfully updated to 1.0")) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, {"base", "maps"}, "DE"));
}

TEST_F(E2eFirstSetup, InitRefusesABadServerOrAMissingValueBeforeWritingAnything) {
    // Each address breaks one rule only: the first has a scheme but the wrong ending, the second
    // the right ending but no scheme. The other two cases end right after an option that needs a
    // value.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"init", "--server", "http://127.0.0.1:1/zyt/"},
         "Invalid --server \"http://127.0.0.1:1/zyt/\": it must end in \"/versions/\""},
        {{"init", "--server", "127.0.0.1/zyt/versions/"}, "it must start with http:// or https://"},
        {{"init", "--module"}, "--module needs a value"},
        {{"init", "EN", "--server"}, "--server needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = f.run(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(has(r.output, c.message)) << r.output;
        EXPECT_TRUE(has(r.output, "Usage: ZYT_updater init [LANG [ARCH]]")) << r.output;
        // Checked after every case, and the cases share one folder without a reset: a single file
        // left by a refused init fails this.
        EXPECT_EQ(entries_in(f.game()), 0u);
    }
}

TEST_F(E2eFirstSetup, AModuleTheVersionLacksOrNoModuleFailsByNameAndInstallsNothing) {
    // The messages list every module of the published release, so adding one to the sample release
    // changes these texts.
    struct Case {
        std::vector<std::string> modules;
        std::string message;
    } cases[] = {
        {{"gmae"}, "Module \"gmae\" is not in version 1.0 (it has: base, hd, maps, sd)"},
        {{"base", "gmae"}, "Module \"gmae\" is not in version 1.0 (it has: base, hd, maps, sd)"},
        {{}, "No module configured: set \"modules\" in autoupdate.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The previous case's init left its configuration and keys behind; each case has to start
        // from an empty folder to be judged on its own modules.
        fs::remove_all(f.game());
        fs::create_directories(f.game());
        // init accepts a misspelt module, and even none at all. The names are checked only by the
        // update that follows.
        ASSERT_EQ(init(c.modules).exit_code, 0);
        const ProgramResult r = f.run({"update"});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(has(r.output, "Error: " + c.message)) << r.output;
        EXPECT_FALSE(has(r.output, "Successfully")) << r.output;
        // This matters most for {"base", "gmae"}: base exists, yet one unknown name must stop the
        // whole run before base is installed or even left in the download folder.
        EXPECT_TRUE(f.game_files().empty());
        EXPECT_TRUE(f.installed_rows().empty());
        EXPECT_EQ(f.config().version, "");
        EXPECT_TRUE(f.files_below("_downloads").empty());
    }
}

TEST_F(E2eFirstSetup, InstallAndUninstallOfAnUnknownModuleChangeNothing) {
    ASSERT_EQ(init({"base"}).exit_code, 0);
    ASSERT_EQ(f.run({"update"}).exit_code, 0);
    const auto installed = f.game_files();
    const auto rows = f.installed_rows();

    // maps is a valid module and comes first, so a program that handled the names one by one would
    // already have installed it before reaching the bad one.
    ProgramResult r = f.run({"install", "maps", "gmae"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(
        has(r.output, "Error: Module \"gmae\" is not in version 1.0 (it has: base, hd, maps, sd)"))
        << r.output;
    // uninstall compares the name with the installed modules, not with those of the version, so
    // the message lists base alone.
    r = f.run({"uninstall", "gmae"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Error: Module \"gmae\" is not installed (installed: base)"))
        << r.output;
    r = f.run({"uninstall"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Usage: ZYT_updater uninstall MODULE")) << r.output;

    // Files, database rows and configured modules are compared separately, since a half-done
    // command could change one and not the others.
    EXPECT_EQ(f.game_files(), installed);
    EXPECT_EQ(f.installed_rows(), rows);
    EXPECT_EQ(f.config().modules, std::vector<std::string>{"base"});
}

TEST_F(E2eFirstSetup, BasedirWorksFromAnotherFolder) {
    fs::remove_all(f.game());
    // init creates the folder; update and repair (through the applying
    // copy) work on it; nothing lands in the folder they run from.
    ProgramResult r = run_beside({"--basedir", "game", "init", "DE", "--server", f.catalogue_url(),
                                  "--module", "base", "--key", fixture_key().public_hex});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = run_beside({"--basedir", "game", "update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, {"base"}, "DE"));
    // Changes a file whose released content is "vsync=on", so the repair has something to restore.
    f.write_game("data/config.ini", "vsync=off\n");
    // Uses the short option and the game folder's own path, where the runs above used the long
    // option and a relative name.
    r = run_beside({"-b", updater_path(f.game()), "repair"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.read_game("data/config.ini"), "vsync=on\n");
    EXPECT_TRUE(f.game_has("autoupdate_log.txt"));
    EXPECT_FALSE(f.dir.exists("autoupdate_log.txt"));
    EXPECT_FALSE(f.dir.exists("autoupdate.cfg"));
    EXPECT_FALSE(f.dir.exists("autoupdate.dat"));

    // Unlike init, update must not create a missing base folder.
    r = run_beside({"--basedir", "nowhere", "update"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Error: No autoupdate.cfg in ")) << r.output;
    EXPECT_TRUE(has(r.output, "nowhere")) << r.output;
    EXPECT_FALSE(f.dir.exists("nowhere"));

    r = run_beside({"--writedir", "game", "update"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "--writedir is not supported")) << r.output;
}

// The folder holds no configuration, so these errors must be reported ahead of any complaint about
// a missing autoupdate.cfg. The cases also show that command names are case-sensitive and that
// "--help-me" is not taken for "--help".
TEST(E2eUsage, UsageErrorsShowTheCommandsUsage) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* usage;
    } cases[] = {
        {{"regfiles"},
         "regfiles needs a zipdb file and a module name",
         "Usage: ZYT_updater regfiles ZIPDB MODULE"},
        {{"regfiles", "x.zipdb"},
         "regfiles needs a zipdb file and a module name",
         "Usage: ZYT_updater regfiles ZIPDB MODULE"},
        {{"Update"}, "Unknown command: Update", "  install MODULE..."},
        {{"--help-me"}, "Unknown command: --help-me", "Usage: ZYT_updater [options]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = run_updater(dir, c.args);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        // The line break is included so that nothing may follow the message on its line.
        EXPECT_TRUE(has(r.output, std::string("Error: ") + c.message + "\n")) << r.output;
        EXPECT_TRUE(has(r.output, c.usage)) << r.output;
        // In libstdc++ an out-of-range vector::at throws an exception whose text names vector; a
        // missing argument must not surface that way.
        EXPECT_FALSE(has(r.output, "vector")) << r.output;
    }
}

}  // namespace
}  // namespace orn::test
