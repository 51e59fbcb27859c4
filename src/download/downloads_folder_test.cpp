/*
 * Checks that the downloads folder and the rows of the downloaded table stay in agreement: what a
 * new plan keeps, what recording and forgetting do to files and emptied folders, which names are
 * refused, and what the final check reports. A typical test states the target in to_install, plans
 * once, stages files with their rows, then alters the disk, a row or the target and plans again.
 * The row, the file and the number of files still pending are then compared. The first plan has to
 * come before any staging, because it creates the folder and the table the rows go into.
 */
#include "download/downloads_folder.h"

#include <gtest/gtest.h>

#include "platform/platform_setup.h"
#if defined(ZYT_POSIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>

#include "download/download_test_support.h"
#include "platform/file_system.h"

namespace orn::Updater {
namespace {

class DownloadsFolderTest : public test::DownloadFixture {
  public:
    DownloadsFolderTest() : DownloadFixture(0) {}

    // Stages `content` under `name` with a verified row, as a finished stage
    // leaves it.
    void stage_file(const std::string& name, const std::string& content) {
        // Prepared against the downloaded table, so a plan must have run before. The file is
        // written before it is recorded, since recording a name with no file behind it fails.
        SQLite3::Statement insert(db(), DownloadsFolder::kRecordSql);
        orn::test::write_file(folder.download_target(name), content);
        ASSERT_TRUE(folder.record_download(insert, name, test::sha256_hex(content)));
    }
    // Reads the time of the file on disk, while set_staged_time changes only the row. Tests make
    // the two disagree through the row, which does not depend on how finely the file system keeps
    // time.
    uint64_t staged_time(const std::string& name) {
        uint64_t time = 0;
        get_file_info(staged_path(name), nullptr, &time);
        return time;
    }
    void set_staged_time(const std::string& name, uint64_t time) {
        SQLite3::Statement update(db(), "UPDATE downloaded SET filetime = ? WHERE filename = ?");
        update.bind_int64(static_cast<int64_t>(time)).bind_text(name);
        update.step();
    }
    // Makes the first plan create the folder and table.
    void first_plan() { plan(); }
};

// What happened to a staged file between two runs, and whether planning
// must keep it.
struct StaleCase {
    const char* what;
    std::function<void(DownloadsFolderTest&)> change;
    // Expected of the row and of the file alike: a plan must never leave one without the other.
    bool kept;
};

TEST_F(DownloadsFolderTest, PlanningKeepsOnlyIntactStagedFilesOfTheTarget) {
    const std::string content = "staged content";
    // The recorded content is 14 bytes long. "staged content!" has 15, so its size alone condemns
    // it, while "STAGED CONTENT" also has 14 and only its hash can tell. The touched case is the
    // reverse: the time disagrees but the hash still fits, so the file stays.
    const StaleCase cases[] = {
        {"untouched", [](DownloadsFolderTest&) {}, true},
        {"grown",
         [](DownloadsFolderTest& t) { t.base.write("_downloads/d/f.bin", "staged content!"); },
         false},
        {"same size, new content, new time",
         [](DownloadsFolderTest& t) {
             t.base.write("_downloads/d/f.bin", "STAGED CONTENT");
             // The file's time is read after the rewrite and the row set one tick earlier, so the
             // two differ even if both writes fell within the same clock step.
             t.set_staged_time("d/f.bin", t.staged_time("d/f.bin") - 1);
         },
         false},
        {"touched, content unchanged",
         [](DownloadsFolderTest& t) { t.set_staged_time("d/f.bin", 0); }, true},
        {"deleted", [](DownloadsFolderTest& t) { delete_file(t.staged_path("d/f.bin")); }, false},
        {"target wants another hash",
         [](DownloadsFolderTest& t) { t.want("d/f.bin", "another content"); }, false},
        {"target lost the file",
         [](DownloadsFolderTest& t) { t.db().exec("DELETE FROM to_install"); }, false},
    };
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture and some change to_install themselves, so the target is
        // rebuilt for each.
        db().exec("DELETE FROM to_install");
        want("d/f.bin", content);
        first_plan();
        stage_file("d/f.bin", content);
        c.change(*this);
        plan();
        EXPECT_EQ(recorded("d/f.bin"), c.kept);
        EXPECT_EQ(is_staged("d/f.bin"), c.kept);
        // A file the target still wants and that is not staged is to be fetched.
        const bool wanted = count("SELECT COUNT() FROM to_install") == 1;
        // A deleted file is pending again (1), a kept one is not (0), and neither is one the
        // target has lost, although it is no longer staged.
        EXPECT_EQ(pending(), wanted && !c.kept ? 1 : 0);
        if (!c.kept) {
            EXPECT_FALSE(base.exists("_downloads/d")) << "emptied folder left";
        }
        // The file goes before its folder, so that the folder is empty when it is removed and the
        // next case starts from nothing.
        if (is_staged("d/f.bin")) delete_file(staged_path("d/f.bin"));
        db().exec("DELETE FROM downloaded");
        if (base.exists("_downloads/d")) remove_directory(base / "_downloads/d");
    }
}

#if defined(ZYT_POSIX)  // file times set to the nanosecond with utimensat(2)
TEST_F(DownloadsFolderTest, AnUnchangedTimeIsTrustedWithoutHashing) {
    want("f.bin", "original");
    first_plan();
    stage_file("f.bin", "original");
    // Taken before the rewrite, because writing the file again gives it a new time.
    const uint64_t time = staged_time("f.bin");
    // Altered in place with size and time restored: only a hash would see it.
    base.write("_downloads/f.bin", "ORIGINAL");
    int64_t seconds = 0;
    uint32_t nanos = 0;
    filetime_to_unix(time, &seconds, &nanos);
    // The first entry is the access time and the second the modification time; both get the old
    // value.
    const struct timespec times[2] = {{seconds, static_cast<long>(nanos)},
                                      {seconds, static_cast<long>(nanos)}};
    ASSERT_EQ(utimensat(AT_FDCWD, staged_path("f.bin").c_str(), times, 0), 0);
    plan();
    // The row survives although the content no longer fits its hash, which shows that equal size
    // and time are enough to skip hashing.
    EXPECT_TRUE(recorded("f.bin"));
    EXPECT_EQ(pending(), 0);
}
#endif  // ZYT_POSIX

TEST_F(DownloadsFolderTest, AMissingFolderDropsEveryRow) {
    want("a/x", "x");
    want("y", "y");
    first_plan();
    stage_file("a/x", "x");
    stage_file("y", "y");
    // Shows that both rows are valid while the folder stands, so their loss below comes from the
    // missing folder alone.
    plan();
    EXPECT_EQ(pending(), 0);

    std::filesystem::remove_all(base / "_downloads");
    plan();
    EXPECT_TRUE(is_directory(base / "_downloads"));
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 0);
    EXPECT_EQ(pending(), 2);
}

TEST_F(DownloadsFolderTest, ForgettingTheLastFileRemovesItsEmptiedFolders) {
    want("a/b/one", "1");
    want("a/two", "2");
    first_plan();
    const PathString one = folder.download_target("a/b/one");
    EXPECT_TRUE(controller.logged("MKDIR " + path_utf8(base / "_downloads/a/")));
    // Windows accepts either separator in the name below the folder.
    EXPECT_EQ(native_separators(one), staged_path("a/b/one"));
    // The test writes no file at either target, so a/ must outlive a/b/ because a/two is still
    // expected there, not because something lies in it.
    folder.download_target("a/two");
    folder.forget_download("a/b/one");
    EXPECT_TRUE(controller.logged("RMDIR " + path_utf8(base / "_downloads/a/b/")));
    EXPECT_FALSE(base.exists("_downloads/a/b"));
    EXPECT_TRUE(base.exists("_downloads/a"));
    folder.forget_download("a/two");
    EXPECT_FALSE(base.exists("_downloads/a"));
    EXPECT_TRUE(base.exists("_downloads")) << "the folder itself stays";
}

TEST_F(DownloadsFolderTest, RecordingAFileThatIsNotThereForgetsIt) {
    first_plan();
    SQLite3::Statement insert(db(), DownloadsFolder::kRecordSql);
    // Creates the folder gone/ but no file. The failed recording must therefore take back the
    // folder as well as leave no row.
    folder.download_target("gone/f");
    EXPECT_FALSE(folder.record_download(insert, "gone/f", test::sha256_hex("")));
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 0);
    EXPECT_FALSE(base.exists("_downloads/gone"));
}

TEST_F(DownloadsFolderTest, NamesThatLeaveTheFolderAreRefused) {
    first_plan();
    // One name climbs out at once, one is absolute, one climbs out only after entering a folder,
    // and one is empty.
    for (const char* name : {"../escape", "/etc/passwd", "a/../../b", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(folder.download_target(name), std::runtime_error);
    }
    // A hand-edited row is never valid and its deletion touches nothing
    // outside the folder.
    base.write("outside", "keep");
    // Size 4 and the hash are right for "keep", and the same name is wanted below, so nothing but
    // the name itself can make this row invalid.
    db().exec("INSERT INTO downloaded VALUES('../outside', 4, '" + test::sha256_hex("keep") +
              "', 0)");
    want("../outside", "keep");
    plan();
    EXPECT_EQ(base.read("outside"), "keep");
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 0);
    EXPECT_TRUE(controller.logged("Can't delete downloaded file ../outside"));
}

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
TEST_F(DownloadsFolderTest, AStaleRowIsNeverDeletedThroughALink) {
    want("d/f", "new");
    first_plan();
    // The target wants "new", so the next plan has to drop this row and try to delete d/f.
    stage_file("d/f", "old");  // recorded with the hash of "old"
    // The staged folder is replaced by a link to a folder outside.
    base.write("victim/f", "precious");
    delete_file(staged_path("d/f"));
    // The folder must be gone before symlink can create an entry of that name. From then on d/f
    // leads to victim/f.
    remove_directory(base / "_downloads/d");
    ASSERT_EQ(symlink(path_utf8(base / "victim").c_str(), path_utf8(base / "_downloads/d").c_str()),
              0);
    plan();
    EXPECT_EQ(base.read("victim/f"), "precious");
    EXPECT_FALSE(recorded("d/f"));
}
#endif  // ZYT_POSIX

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
TEST_F(DownloadsFolderTest, ALinkAtTheTargetIsRemovedNotWrittenThrough) {
    first_plan();
    base.write("victim", "precious");
    ASSERT_EQ(symlink(path_utf8(base / "victim").c_str(), path_utf8(staged_path("f")).c_str()), 0);
    // write_file opens the path by name and would follow a link, so download_target has to remove
    // the link before it returns the path.
    orn::test::write_file(folder.download_target("f"), "staged");
    EXPECT_EQ(base.read("victim"), "precious");
    EXPECT_EQ(staged("f"), "staged");
}
#endif  // ZYT_POSIX

TEST_F(DownloadsFolderTest, ACancelDuringPlanningLeavesNoDeleteTrigger) {
    want("f", "content");
    first_plan();
    stage_file("f", "content");
    set_staged_time("f", 0);  // must be hashed, which polls for a cancel
    // The limit is compared with a running count that earlier work has already raised, so it is
    // set relative to the present count.
    controller.cancel_after_sleeps = controller.sleeps + 1;
    EXPECT_THROW(plan(), UserCancelled);
    // A temporary trigger lives as long as the connection, so one left behind by the cancelled
    // plan would still act on later deletions.
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'downloaded_delete'"), 0);
    // The cancel came before the file was judged, so its row must remain for the next plan.
    EXPECT_TRUE(recorded("f"));
}

TEST_F(DownloadsFolderTest, TheFinalCheckCountsEveryFileWithoutAVerifiedRow) {
    want("a", "1");
    want("b", "2");
    want("c", "3");
    first_plan();
    stage_file("a", "1");
    try {
        folder.check_complete();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Nothing was tried in this fixture: the files are named as such.
        const std::string b = test::sha256_hex("2"), c = test::sha256_hex("3");
        // Only b and c are reported, in this order, each with the first 12 digits of its wanted
        // hash; a has its row and is not counted.
        EXPECT_EQ(std::string(e.what()), "Failed to download 2 files: b (object " +
                                             b.substr(0, 12) + "...): not tried; c (object " +
                                             c.substr(0, 12) + "...): not tried");
    }
    stage_file("b", "2");
    stage_file("c", "3");
    // Rows added since the failure count at once, without another plan.
    EXPECT_NO_THROW(folder.check_complete());
}

}  // namespace
}  // namespace orn::Updater
