/*
 * Runs recycle_file() on real files and checks both halves of a trash entry, the moved file and
 * its .trashinfo record, along with the code and text of a failure. The fixture points
 * XDG_DATA_HOME at one temporary folder, so the home trash appears there as Trash/, while the
 * files to delete start in another. The last test needs a second writable file system and skips
 * itself where there is none.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "platform/trash.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::ScopedEnv;
using test::TempDir;

class Trash : public ::testing::Test {
  protected:
    TempDir data;  // stands in for the user's data folder
    TempDir work;
    // Declared after data, since its initialiser reads data.path().
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};

    std::string info(const std::string& name) {
        return data.read("Trash/info/" + name + ".trashinfo");
    }
};

TEST_F(Trash, MovesTheFileInAndRecordsWhereItCameFrom) {
    work.write("dir/my file%.txt", "content");
    recycle_file(work / "dir/my file%.txt");
    EXPECT_FALSE(work.exists("dir/my file%.txt"));
    EXPECT_EQ("content", data.read("Trash/files/my file%.txt"));

    const std::string text = info("my file%.txt");
    // A position limit of 0 makes rfind() a prefix test. In the record the space becomes %20 and
    // the percent sign %25, while slashes stay.
    EXPECT_EQ(
        0, text.rfind("[Trash Info]\nPath=" + work / "dir/my%20file%25.txt" + "\nDeletionDate=", 0))
        << text;
    // DeletionDate=YYYY-MM-DDThh:mm:ss and a final line break.
    const std::string date = text.substr(text.find("DeletionDate=") + 13);
    // Ten characters of date, the T, eight of time and the line break make 20; the assertion ends
    // the test before a shorter string is indexed.
    ASSERT_EQ(20u, date.size()) << date;
    EXPECT_EQ('T', date[10]);
    EXPECT_EQ('\n', date[19]);
}

TEST_F(Trash, KeepsEarlierEntriesOfTheSameName) {
    for (const char* content : {"first", "second", "third"}) {
        work.write("same", content);
        recycle_file(work / "same");
    }
    EXPECT_EQ("first", data.read("Trash/files/same"));
    EXPECT_EQ("second", data.read("Trash/files/same.2"));
    EXPECT_EQ("third", data.read("Trash/files/same.3"));
    // The record holds the original name, without the .3 suffix; the line break shows that nothing
    // follows it.
    EXPECT_NE(std::string::npos, info("same.3").find("Path=" + work / "same\n"));
}

TEST_F(Trash, TakesDirectories) {
    work.write("folder/inner", "x");
    recycle_file(work / "folder");
    EXPECT_EQ("x", data.read("Trash/files/folder/inner"));
}

TEST_F(Trash, MissingFileFailsAndLeavesNoInfo) {
    try {
        recycle_file(work / "missing");
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_EQ(ENOENT, e.code());
        EXPECT_EQ("Can't delete " + work / "missing" + ": (2) " + os_error_text(ENOENT), e.what());
    }
    // lstat() fails before move_into() could reserve an info name.
    EXPECT_FALSE(data.exists("Trash/info/missing.trashinfo"));
}

TEST_F(Trash, OverlongPathIsRefusedBeforeAnythingIsTouched) {
    work.write("keep", "x");
    const PathString path = work / (std::string(PATH_MAX, 'a') + "/keep");
    try {
        recycle_file(path);
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_EQ(ENAMETOOLONG, e.code());
        EXPECT_EQ(0, std::string(e.what()).rfind("Can't delete " + path + ": (", 0));
    }
    // The length is checked before make_trash_dirs() runs, so not even empty folders appear.
    EXPECT_FALSE(data.exists("Trash"));
}

TEST_F(Trash, CreatesTheHomeTrashWhereItIsMissing) {
    ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", data.path().c_str());
    work.write("f", "x");
    recycle_file(work / "f");
    // home_trash() falls back to HOME here, and make_trash_dirs() also creates .local and
    // .local/share.
    EXPECT_EQ("x", data.read(".local/share/Trash/files/f"));
    EXPECT_TRUE(data.exists(".local/share/Trash/info/f.trashinfo"));
}

// A file on another file system goes to the trash folder at that file
// system's top (/dev/shm is its own tmpfs on Linux).
TEST_F(Trash, FileOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    struct stat shm, home;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(data.path().c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const std::string trash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
    // Noted before the call, which may create the folder itself.
    const bool had_trash = ::access(trash.c_str(), F_OK) == 0;
    const std::string name = "zyt-trash-test-" + std::to_string(::getpid());
    test::write_file("/dev/shm/" + name, "elsewhere");

    recycle_file("/dev/shm/" + name);
    EXPECT_FALSE(path_exists("/dev/shm/" + name));
    EXPECT_EQ("elsewhere", test::read_file(trash + "/files/" + name));
    const std::string info = test::read_file(trash + "/info/" + name + ".trashinfo");
    // Recorded relative to the file system's top: with /dev/shm as top, 9 characters are cut,
    // leaving the bare name.
    EXPECT_NE(std::string::npos, info.find("\nPath=" + name + "\n")) << info;
    EXPECT_FALSE(data.exists("Trash/files/" + name));

    ::unlink((trash + "/files/" + name).c_str());
    ::unlink((trash + "/info/" + name + ".trashinfo").c_str());
    if (!had_trash) {
        ::rmdir((trash + "/files").c_str());
        ::rmdir((trash + "/info").c_str());
        ::rmdir(trash.c_str());
    }
}

}  // namespace
}  // namespace orn
