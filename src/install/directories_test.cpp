/*
 * Runs Directories and DirCounter on real temporary folders and checks both the files left behind
 * and the text logged. BackupTest wires a controller, a BaseTree and a database to one base
 * folder; the counting tests open that database and fill its installed table before they count.
 * Tests that look into the trash redirect it with ScopedTrash first. The symbolic link tests
 * compare a listing of the outside folder with the one taken before, which shows whether anything
 * was reached through a link.
 */
#include "install/directories.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/install_db.h"
#include "install/base_tree.h"
#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "support/installation_fixture.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

#if defined(ZYT_POSIX)
// Points the user's trash into a temporary folder for one test.
class ScopedTrash {
  public:
    ScopedTrash() {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    }
    // Members are destroyed after this body, so the variable is restored before home_ goes away.
    ~ScopedTrash() {
        if (had_old_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    // Trash/files is where the freedesktop.org trash layout keeps the content of trashed items
    // below the data home.
    std::string read(const std::string& name) const { return home_.read("Trash/files/" + name); }
    PathString at(const std::string& name) const { return home_ / ("Trash/files/" + name); }

  private:
    orn::test::TempDir home_;
    std::string old_;
    // Tells a variable that was unset from one set to an empty string, so that the destructor
    // restores either state exactly.
    bool had_old_ = false;
};
#endif  // ZYT_POSIX

class BackupTest : public ::testing::Test {
  protected:
    // Runs after all members are built, so lines() leaves out whatever their construction logged.
    BackupTest() { mark = controller.log.size(); }

    std::string at(const std::string& rel) { return path_utf8(base / rel); }
    bool is_dir(const std::string& rel) { return is_directory(base / rel); }
    // What was logged since the fixture was set up.
    std::string lines() { return controller.log.substr(mark); }

    orn::test::TempDir base;
    test::ScriptedController controller;
    // A separate copy that tests may assign to. The tree holds a reference to it, so it has to be
    // declared before the tree, and a new value takes effect at the next get().
    PathString base_dir = base.path();
    BaseTree tree{base_dir};
    InstallDb install_db{controller};
    Directories dirs{controller, tree, install_db};
    size_t mark = 0;
};

TEST_F(BackupTest, MakeDirsCreatesEachMissingLevelOnce) {
    dirs.make_dirs(base.path(), "a/b/", true);
    EXPECT_TRUE(is_dir("a/b"));
    // Compares the whole log since set-up, so an extra or repeated MKDIR line would fail here too.
    EXPECT_EQ(lines(), "INFO : MKDIR " + at("a/") + "\r\nINFO : MKDIR " + at("a/b/") + "\r\n");

    // Existing levels are left alone and logged nothing.
    const std::string before = controller.log;
    dirs.make_dirs(base.path(), "a/b/c/", true);
    EXPECT_EQ(controller.log, before + "INFO : MKDIR " + at("a/b/c/") + "\r\n");
    // Allowing backups does not create a backup folder; that happens only when something stands in
    // the way.
    EXPECT_TRUE(dirs.backup_dir().empty());
}

TEST_F(BackupTest, BackupKeepsTheRelativePath) {
    base.write("a/b/c.txt", "original");
    dirs.backup("a/b/c.txt");
    EXPECT_FALSE(base.exists("a/b/c.txt"));
    EXPECT_EQ(base.read("_backup.000/a/b/c.txt"), "original");
    EXPECT_EQ(path_utf8(dirs.backup_dir()), at("_backup.000"));
    EXPECT_TRUE(controller.logged("INFO : BACKUP a/b/c.txt\r\n"));
}

struct FreeSlotCase {
    const char* name;
    // A trailing '!' marks an entry to be made as a file; the test cuts it off the name.
    std::vector<std::string> occupied;  // names present before the run
    const char* expected;
};

class BackupSlotTest : public BackupTest, public ::testing::WithParamInterface<FreeSlotCase> {};

TEST_P(BackupSlotTest, FirstBackupUsesTheLowestFreeNumber) {
    for (const auto& name : GetParam().occupied) {
        // A file holds a number as well as a directory does.
        if (name.back() == '!')
            base.write(name.substr(0, name.size() - 1), "x");
        else
            create_directories(base / name);
    }
    base.write("f", "data");
    dirs.backup("f");
    EXPECT_EQ(path_utf8(dirs.backup_dir()), at(GetParam().expected));
    EXPECT_EQ(base.read(std::string(GetParam().expected) + "/f"), "data");
    // No release may list a file in it.
    EXPECT_NE(reserved_name_problem(std::string(GetParam().expected) + "/f"), "");
}

// The search formats 0 to 999 with three digits and takes the first absent name. With 000 and 002
// present it stops at 001, and it never asks for "_backup.0" or "_backup.1000".
INSTANTIATE_TEST_SUITE_P(
    Slots, BackupSlotTest,
    ::testing::Values(FreeSlotCase{"Empty", {}, "_backup.000"},
                      FreeSlotCase{"TwoTaken", {"_backup.000", "_backup.001"}, "_backup.002"},
                      FreeSlotCase{"GapIsReused", {"_backup.000", "_backup.002"}, "_backup.001"},
                      FreeSlotCase{"FileInTheSlot", {"_backup.000!"}, "_backup.001"},
                      FreeSlotCase{
                          "OtherNamesIgnored", {"_backup.0", "_backup.1000"}, "_backup.000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupTest, OneDirectoryPerRunUnlessANameComesTwice) {
    base.write("x/one", "1");
    base.write("y/two", "2");
    dirs.backup("x/one");
    dirs.backup("y/two");
    EXPECT_EQ(base.read("_backup.000/x/one"), "1");
    EXPECT_EQ(base.read("_backup.000/y/two"), "2");

    // The same name again: the first copy stays, the second gets a new folder,
    // and so do all later backups of the run.
    base.write("x/one", "1 again");
    dirs.backup("x/one");
    EXPECT_EQ(base.read("_backup.000/x/one"), "1");
    EXPECT_EQ(base.read("_backup.001/x/one"), "1 again");
    base.write("z", "3");
    dirs.backup("z");
    EXPECT_EQ(base.read("_backup.001/z"), "3");
    EXPECT_EQ(path_utf8(dirs.backup_dir()), at("_backup.001"));
}

TEST_F(BackupTest, ANewBaseDirectoryIsUsedFromTheNextCallOn) {
    base.write("f", "first");
    dirs.backup("f");
    orn::test::TempDir second;
    second.write("g", "second");
    // The tree notices the different path at its next get() and is opened anew there; dirs itself
    // is not told.
    base_dir = second.path();

    dirs.make_dirs("new/", true);
    // The folder name "_backup.000" is remembered from the first base. No new slot is searched
    // for; make_dirs creates that same name below the second base.
    dirs.backup("g");

    EXPECT_TRUE(is_directory(second / "new"));
    EXPECT_EQ(second.read("_backup.000/g"), "second");
    EXPECT_FALSE(base.exists("new"));
    EXPECT_EQ(base.read("_backup.000/f"), "first");
}

TEST_F(BackupTest, MissingSourceFailsWithTheMoveError) {
    // The backup folder and its "not/" level are made before the move, so the error comes from the
    // move itself.
    EXPECT_THROW(dirs.backup("not/there"), OSError);
}

TEST_F(BackupTest, AllThousandSlotsTaken) {
    // The longest name, "_backup.999", needs 12 bytes with its terminator.
    char name[16];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "_backup.%03d", i);
        create_directories(base / name);
    }
    base.write("f", "kept");
    try {
        dirs.backup("f");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't create backup directory in 1000 attempts");
    }
    // The slot search throws before the move is reached, so the file stays where it was.
    EXPECT_EQ(base.read("f"), "kept");
}

TEST_F(BackupTest, FileInTheWayIsBackedUp) {
    base.write("a", "a file where a folder must be");
    dirs.make_dirs(base.path(), "a/b/", true);
    EXPECT_TRUE(is_dir("a/b"));
    EXPECT_EQ(base.read("_backup.000/a"), "a file where a folder must be");
    // The two lines adjoin because the backup folder already exists when make_dirs is asked for
    // "_backup.000/", so no MKDIR is logged for it.
    EXPECT_TRUE(controller.logged("INFO : BACKUP a\r\nINFO : MKDIR " + at("a/") + "\r\n"));
}

#if defined(ZYT_POSIX)  // the trash of the POSIX backend
TEST_F(BackupTest, FileInTheWayGoesToTheTrashWithoutBackups) {
    ScopedTrash trash;
    base.write("a", "in the way");
    dirs.make_dirs(base.path(), "a/b/", false);
    EXPECT_TRUE(is_dir("a/b"));
    EXPECT_EQ(trash.read("a"), "in the way");
    // With backup_files false the file goes through recycle_file, and no backup folder is ever
    // chosen.
    EXPECT_TRUE(dirs.backup_dir().empty());
    EXPECT_FALSE(base.exists("_backup.000"));
}

TEST_F(BackupTest, FileInTheWayInsideABackupFolder) {
    // "d" is backed up as a file, later "d/e" from a new directory "d/": the
    // old copy stands where the folder is needed inside the backup folder.
    ScopedTrash trash;
    base.write("d", "file d");
    dirs.backup("d");
    base.write("d/e", "file e");
    // The stat of "_backup.000/d/e" is blocked by the file d, which does not count as occupied, so
    // the run keeps folder 000. make_dirs then needs "_backup.000/d/" and, called without backups,
    // sends the old copy of d to the trash.
    dirs.backup("d/e");
    EXPECT_EQ(base.read("_backup.000/d/e"), "file e");
    EXPECT_EQ(trash.read("d"), "file d");
}
#endif  // ZYT_POSIX

// Callers that stage files name their folder inside the base directory.
TEST_F(BackupTest, FolderInsideTheBaseDirectoryIsABaseForLevelsAndReleases) {
    install_db.open(base_dir);
    const PathString staging = base / "_downloads";
    // The staging folder need not exist yet: its path is only turned into the prefix
    // "_downloads/", and make_dirs then creates all three levels.
    dirs.make_dirs(staging, "a/b/", false);
    EXPECT_TRUE(is_dir("_downloads/a/b"));
    EXPECT_TRUE(controller.logged("INFO : MKDIR " + at("_downloads/a/b/") + "\r\n"));

    DirCounter& counter = dirs.downloaded_dirs();
    dirs.add_dir(counter, "a/b/");
    // The counter holds names relative to the staging folder, so a/b/ and a/ are released, while
    // _downloads is not among its keys and stays.
    dirs.release_dir(counter, "a/b/", staging);
    EXPECT_FALSE(base.exists("_downloads/a"));
    EXPECT_TRUE(is_dir("_downloads"));
    EXPECT_TRUE(controller.logged("INFO : RMDIR " + at("_downloads/a/") + "\r\n"));

    // Anything not inside the installation is refused before any change.
    orn::test::TempDir elsewhere;
    // The second path begins with the base as text but has no separator after it, so a plain
    // prefix comparison would wrongly accept it.
    for (const PathString& foreign :
         {elsewhere.path(), base.path() + to_native("x"), to_native("rel")}) {
        EXPECT_THROW(dirs.make_dirs(foreign, "a/", false), std::invalid_argument) << foreign;
        // The folder is checked before the counter is touched, so a refused call uncounts nothing.
        EXPECT_THROW(dirs.release_dir(counter, "a/", foreign), std::invalid_argument) << foreign;
    }
    EXPECT_FALSE(elsewhere.exists("a"));
}

#if defined(ZYT_POSIX)
// The user's trash and symbolic links made here are the POSIX backends'.
// --- symbolic links in the installation ---------------------------------------

struct LinkedLevelCase {
    const char* name;
    const char* dir;     // passed to make_dirs
    const char* link;    // the level that is a link
    const char* target;  // its target, relative to the outside folder
    bool backup_files;
};

// The links of LinkedInstall, with the directories on that installation.
class LinkedDirsFixture : public test::LinkedInstall<test::InstallationFixture> {
  protected:
    Directories dirs{controller, tree, install_db};
};

class LinkedLevelTest : public LinkedDirsFixture,
                        public ::testing::WithParamInterface<LinkedLevelCase> {};

TEST_P(LinkedLevelTest, LinkIsMovedAsideAsTheLinkAndNeverDescendedInto) {
    const LinkedLevelCase& c = GetParam();
    ScopedTrash trash;

    dirs.make_dirs(c.dir, c.backup_files);

    // Had make_dirs gone through the link, the folder "new" would show up in this listing.
    EXPECT_EQ(test::listing(outside.path()), before);
    EXPECT_TRUE(is_directory(base / c.dir));
    EXPECT_FALSE(std::filesystem::is_symlink(base / c.link));
    EXPECT_TRUE(controller.logged("INFO : MKDIR " + (base / c.link) + "/\r\n"));
    if (c.backup_files) {
        EXPECT_TRUE(links_to(std::string("_backup.000/") + c.link, c.target));
    } else {
        // read_symlink throws for anything that is not a link, so this also proves that the link
        // itself was trashed and not a copy of its target.
        EXPECT_EQ(std::filesystem::read_symlink(trash.at(base_name(c.link))).string(),
                  outside / c.target);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LinkedLevelTest,
    ::testing::Values(LinkedLevelCase{"FolderLinkBackedUp", "data/new/", "data", "data", true},
                      LinkedLevelCase{"FolderLinkTrashed", "data/new/", "data", "data", false}),
    [](const auto& info) { return std::string(info.param.name); });

using LinkedDirsTest = LinkedDirsFixture;

TEST_F(LinkedDirsTest, BackupOfANameUnderALinkMovesNothing) {
    EXPECT_THROW(dirs.backup("data/odd.dat"), InTheWayError);
    EXPECT_THROW(dirs.backup("data/b/y.dat"), InTheWayError);

    EXPECT_EQ(test::listing(outside.path()), before);
    EXPECT_TRUE(links_to("data", "data"));
    // The folders above these names were created in the backup before the move failed, so only the
    // files can be expected to be absent.
    EXPECT_FALSE(base.exists("_backup.000/data/odd.dat"));
    EXPECT_FALSE(base.exists("_backup.000/data/b/y.dat"));
}

TEST_F(LinkedDirsTest, ReleasedDirectoriesUnderALinkStay) {
    DirCounter& counter = dirs.installed_dirs();
    // The only counted file, so one release brings data/b/empty/, data/b/ and data/ to zero and
    // each of them is tried.
    dirs.add_dir(counter, "data/b/empty/");

    dirs.release_dir(counter, "data/b/empty/");

    EXPECT_EQ(test::listing(outside.path()), before);
    EXPECT_TRUE(links_to("data", "data"));
    // Each level was tried and refused, the link itself last.
    EXPECT_TRUE(controller.logged("INFO : RMDIR " + (base / "data/") + "\r\nERROR: RMDIR "));
    // Counts are dropped before any removal is tried, so a refused directory is forgotten as well.
    EXPECT_TRUE(counter.empty());
}
#endif  // ZYT_POSIX

// --- directory counting -----------------------------------------------------

TEST(DirCounterTest, CountsEveryAncestorAndForgetsEmptiedOnes) {
    DirCounter c;
    c.add("a/b/c/");
    c.add("a/b/");
    c.add("x/");
    // A file at the top level has no directory to count in; the walk ends at once and adds no key.
    c.add("");
    EXPECT_EQ(c.count("a/"), 2);
    EXPECT_EQ(c.count("a/b/"), 2);
    EXPECT_EQ(c.count("a/b/c/"), 1);
    // The keys are a/, a/b/, a/b/c/ and x/.
    EXPECT_EQ(c.size(), 4u);

    EXPECT_EQ(c.release("a/b/c/"), std::vector<std::string>{"a/b/c/"});
    // The first release left a/b/ and a/ at 1 each, so this one empties both, the deeper one
    // first.
    EXPECT_EQ(c.release("a/b/"), (std::vector<std::string>{"a/b/", "a/"}));
    // Unknown directories are skipped, known ancestors still counted down.
    EXPECT_EQ(c.release("x/new/"), std::vector<std::string>{"x/"});
    EXPECT_TRUE(c.empty());
}

class DirCountingTest : public BackupTest {
  protected:
    // Puts the file on disk and its row in the table, so that disk and count_dirs agree. The name
    // is pasted into the SQL text and must not contain a quote.
    void track(const std::string& file) {
        base.write(file, "x");
        install_db.sql().exec("INSERT INTO installed (filename, filesize, filehash) VALUES ('" +
                              file + "', 1, 'h')");
    }
    // The file has to go first: a directory that still holds it could not be removed.
    void remove(const std::string& file, DirCounter& counter) {
        delete_file(base / file);
        dirs.release_dir(counter, parent_path(file), base.path());
    }
};

TEST_F(DirCountingTest, ReleasingTheLastFileRemovesEmptiedChainsOnly) {
    install_db.open(base_dir);
    track("m/a/b/one");
    track("m/a/two");
    track("m/c/three");
    track("top");
    DirCounter& counter = dirs.installed_dirs();
    // A key that no row supports; it shows that count_dirs clears the counter instead of adding to
    // it.
    counter.add("stale/");
    dirs.count_dirs(counter, "installed");
    EXPECT_EQ(counter.count("stale/"), 0);
    // One file each from m/a/b/, m/a/ and m/c/; "top" has no parent directory and adds nothing.
    EXPECT_EQ(counter.count("m/"), 3);

    remove("m/a/b/one", counter);
    EXPECT_FALSE(base.exists("m/a/b"));
    EXPECT_TRUE(is_dir("m/a"));
    // m/a/b/ falls from 1 to 0, m/a/ from 2 to 1 and m/ from 3 to 2, so a single directory is
    // removed.
    EXPECT_EQ(lines(), "INFO : RMDIR " + at("m/a/b/") + "\r\n");

    remove("m/a/two", counter);
    remove("m/c/three", counter);
    EXPECT_FALSE(base.exists("m"));
    EXPECT_TRUE(
        controller.logged("INFO : RMDIR " + at("m/c/") + "\r\nINFO : RMDIR " + at("m/") + "\r\n"));
    EXPECT_EQ(base.read("top"), "x");
    EXPECT_TRUE(counter.empty());
}

TEST_F(DirCountingTest, UntrackedFileStopsOneRemovalButNotTheWalk) {
    install_db.open(base_dir);
    track("d/x/tracked");
    track("d/y/tracked");
    base.write("d/x/untracked", "user data");
    DirCounter& counter = dirs.installed_dirs();
    dirs.count_dirs(counter, "installed");

    remove("d/x/tracked", counter);
    EXPECT_TRUE(controller.logged("INFO : RMDIR " + at("d/x/") +
                                  "\r\nERROR: RMDIR Can't remove "
                                  "directory " +
                                  at("d/x")));
    // The count falls from 2 to 1 although d/x/ could not be removed: it follows tracked files,
    // not what is left on disk.
    EXPECT_EQ(counter.count("d/"), 1);

    remove("d/y/tracked", counter);
    EXPECT_FALSE(base.exists("d/y"));
    // d/ is tried as well, and it refuses because d/x/ is still there.
    EXPECT_TRUE(controller.logged("INFO : RMDIR " + at("d/") + "\r\nERROR: RMDIR "));
    EXPECT_EQ(base.read("d/x/untracked"), "user data");
    // d/x/ was forgotten at its first failed removal, so no later release will try it again.
    EXPECT_TRUE(counter.empty());
}

TEST_F(DirCountingTest, TableNameMustBeAPlainIdentifier) {
    install_db.open(base_dir);
    DirCounter counter;
    // The space and the semicolon fail the identifier check, which comes before any SQL is built.
    EXPECT_THROW(dirs.count_dirs(counter, "installed; DROP TABLE installed"), std::logic_error);
    // This name is a valid identifier, so it passes the check and the error comes from SQLite.
    EXPECT_THROW(dirs.count_dirs(counter, "no_such_table"), SQLite3::Error);
}

}  // namespace
}  // namespace orn::Updater
