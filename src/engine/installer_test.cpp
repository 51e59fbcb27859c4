// Moving staged files into the installation: directories, things in the
// way, the downloads folder's bookkeeping, and a failure halfway.
#include "engine/installer.h"

#include <gtest/gtest.h>

#include "platform/platform_setup.h"
#if defined(ZYT_POSIX)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/install_test_support.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

// Each test describes files in the zipdb, calls plan_and_stage() so that to_install and the
// downloads folder are filled, and then runs install_files() against the result. A test that wants
// a damaged staged copy or special file modes must make the change between those two calls, since
// staging would come too late or overwrite nothing useful before them.
class InstallerTest : public test::InstallFixture {
  protected:
    InstallerTest() { zipdb.version = ""; }
    // Plans the zipdb's files against the installed rows and stages them.
    void plan_and_stage() {
        // The order matters: the module list decides what the manifest selects, the target table
        // must be fresh before it is filled, and the plan compares that table with the installed
        // rows. Only then is there something to stage.
        engine.config().modules.clear();
        for (const auto& m : zipdb.modules) engine.config().modules.push_back(m.name);
        load();
        Schema::recreate_target_files(engine.installation().db.sql());
        engine.manifest().fill_all_target_files();
        engine.planner().plan_to_install();
        stage.prepare_download(true);
        stage.download_files("test");
    }
    // The INFO lines of the log, without the level.
    std::vector<std::string> info_lines() const {
        std::vector<std::string> out;
        const std::string& log = controller.log;
        for (size_t at = 0; (at = log.find("INFO : ", at)) != std::string::npos;) {
            const size_t end = log.find("\r\n", at);
            // "INFO : " is 7 characters long. For "INFO : MKDIR x" at 0 the line break is at 14,
            // so substr(7, 7) gives "MKDIR x".
            out.push_back(log.substr(at + 7, end - at - 7));
            // Resuming at the line break keeps the search from finding the same line again.
            at = end;
        }
        return out;
    }
};

TEST_F(InstallerTest, CreatesEachLevelThenInstallsAndRecordsTheTime) {
    add("m", "a/b/c.txt", "content");
    plan_and_stage();
    controller.log.clear();  // staging made folders of its own

    EXPECT_EQ(engine.installer().install_files(), 1u);

    // The whole sequence is compared, so order counts: folders are made from the outside in before
    // the move is queued, while the emptied staging folders go from the inside out, once the move
    // has been taken as done and forget_download runs.
    EXPECT_EQ(info_lines(), (std::vector<std::string>{
                                "MKDIR " + path_utf8(base / "a/"),
                                "MKDIR " + path_utf8(base / "a/b/"),
                                "INSTALL a/b/c.txt",
                                "RMDIR " + path_utf8(base / "_downloads/a/b/"),
                                "RMDIR " + path_utf8(base / "_downloads/a/"),
                                "Installed 1 files.",
                            }));
    EXPECT_EQ(base.read("a/b/c.txt"), "content");
    // The installer reads the time from the staged copy before the rename, so this also shows that
    // the move left it unchanged.
    EXPECT_EQ(row_time("a/b/c.txt"), static_cast<int64_t>(file_time("a/b/c.txt")));
    EXPECT_EQ(row_hash("a/b/c.txt"), sha256_hex("content"));
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 0);
    EXPECT_TRUE(base.exists("_downloads"));  // only what the files emptied goes
    EXPECT_FALSE(base.exists("_downloads/a"));
    EXPECT_EQ(controller.titles.back(), "Installing new files...");
}

struct InTheWay {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // already in the installation
    const char* target;
    // Names are relative to the backup folder and paired with the content expected there.
    std::vector<std::pair<std::string, std::string>> backed_up;
};

// The obstacles are met at two places in install_files(). A file or folder at the target itself is
// backed up in move_aside_and_in, after the first move was refused; the file "a" is backed up
// earlier, by make_dirs, because a/b cannot be created beneath it.
const InTheWay kInTheWay[] = {
    {"ForeignFileAtTheTarget", {{"a/b/c.txt", "foreign"}}, "a/b/c.txt", {{"a/b/c.txt", "foreign"}}},
    {"FileWhereAFolderMustBe", {{"a", "a file"}}, "a/b/c.txt", {{"a", "a file"}}},
    {"FolderAtTheTarget",
     {{"a/b/c.txt/inner", "deep"}},
     "a/b/c.txt",
     {{"a/b/c.txt/inner", "deep"}}},
};

class InstallerInTheWay : public InstallerTest, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(InstallerInTheWay, IsBackedUpWithItsRelativePath) {
    const InTheWay& c = GetParam();
    for (const auto& [name, content] : c.before) base.write(name, content);
    add("m", c.target, "new");
    plan_and_stage();

    engine.installer().install_files();

    EXPECT_EQ(base.read(c.target), "new");
    for (const auto& [name, content] : c.backed_up)
        EXPECT_EQ(base.read("_backup.000/" + name), content);
    // One run puts its backups in a single numbered folder, so a second one must not appear.
    EXPECT_FALSE(base.exists("_backup.001"));
    // Only the first character is used, "a" in all three cases, because the folder case lists the
    // inner file rather than the folder that is moved aside.
    EXPECT_TRUE(controller.logged("INFO : BACKUP " + c.backed_up[0].first.substr(0, 1)));
}

INSTANTIATE_TEST_SUITE_P(Installer, InstallerInTheWay, ::testing::ValuesIn(kInTheWay),
                         [](const auto& info) { return std::string(info.param.name); });

// f0 to f3 are queued before f4 fails its kind check, which throws before f4 is posted. The catch
// block then waits for the queued moves and records them, and the transaction keeps those rows
// although the exception goes on. One-digit numbers make name order and numeric order the same.
TEST_F(InstallerTest, FailureAtTheFifthOfTenKeepsFourInstalledAndSixStaged) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("d/f" + std::to_string(i) + ".txt");
        add("m", names.back(), "file " + std::to_string(i));
    }
    plan_and_stage();
    // Something that is no file took the fifth staged name.
    fs::remove(base / "_downloads/d/f4.txt");
    // Creating the child x makes f4.txt itself a folder, so the path still exists but its kind is
    // no longer a file.
    fs::create_directories(base / "_downloads/d/f4.txt/x");

    try {
        engine.installer().install_files();
        ADD_FAILURE() << "a folder was installed as a file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't install d/f4.txt: the staged copy is missing or not a file");
    }

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(names[i]);
        const bool done = i < 4;
        EXPECT_EQ(base.exists(names[i]), done);
        EXPECT_EQ(has_row(names[i]), done);
        // For f4 this holds because of the folder put in its place; f5 to f9 are still the staged
        // files.
        EXPECT_EQ(base.exists("_downloads/" + names[i]), !done);
        SQLite3::Statement staged(engine.installation().db.sql(),
                                  "SELECT 1 FROM downloaded WHERE filename = ?");
        staged.bind_text(names[i]);
        EXPECT_EQ(staged.step(), !done);
    }
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 4);
    // The closing count is logged only after the loop has ended without an exception.
    EXPECT_FALSE(controller.logged("Installed "));
}

#if defined(ZYT_POSIX)  // file modes
TEST_F(InstallerTest, ProgramsAreInstalledExecutableOtherFilesAsStaged) {
    // The literal is split because E is a hex digit and would otherwise extend the \x7f escape.
    // The explicit length of 8 keeps the final zero byte, at which a plain C string would end.
    add("m", "bin/game",
        std::string("\x7f"
                    "ELF\x02\x01\x01\x00",
                    8));
    add("m", "bin/run.sh", "#!/bin/sh\nexec ./game\n");
    // Starts with "#" but not with "#!", so it must not be taken for a script.
    add("m", "data/readme.txt", "#not a script");
    plan_and_stage();
    for (const char* name : {"bin/game", "bin/run.sh", "data/readme.txt"})
        ::chmod((base / (std::string("_downloads/") + name)).c_str(), 0644);

    engine.installer().install_files();

    auto mode = [&](const char* name) {
        struct stat st;
        EXPECT_EQ(::stat((base / name).c_str(), &st), 0) << name;
        // The mask drops the file type bits and leaves the permissions.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("bin/game"), 0755u);
    EXPECT_EQ(mode("bin/run.sh"), 0755u);
    EXPECT_EQ(mode("data/readme.txt"), 0644u);
    // The recorded time is the installed file's: a later check trusts it.
    EXPECT_EQ(row_time("bin/run.sh"), static_cast<int64_t>(file_time("bin/run.sh")));
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
