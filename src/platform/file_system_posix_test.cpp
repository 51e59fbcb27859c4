/*
 * Runs the POSIX file operations on real files and checks contents, permission bits, error codes
 * and message texts. Tests that touch files each build their own TempDir, so they share no state
 * and can run in any order. Failure tests look at both sides: the exception that arrives, and then
 * the files, since a failed copy or replace must leave the old target whole. Two tests need a
 * child process: one keeps a program running while its file is replaced, the other puts a
 * file-size limit on itself that must not reach the parent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "support/bytes.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::expect_os_error;
using test::os_message;
using test::read_file;
using test::TempDir;
using test::write_file;

// The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky bits,
// the same 07777 that copy_file carries over.
mode_t mode_of(const PathString& path) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

TEST(FileTime, FileInfoReportsTheSetModificationTimeToTheTick) {
    TempDir dir;
    dir.write("f", "12345");
    // Less the 116444736000000000 ticks up to 1970 this is 17000000001234567, so 1700000000
    // seconds and 1234567 ticks of 100 ns. The odd last digits show any rounding on the way
    // through the file system.
    const uint64_t ticks = 133444736001234567ull;  // 2023, with 123456700 ns
    int64_t seconds;
    uint32_t nanoseconds;
    filetime_to_unix(ticks, &seconds, &nanoseconds);
    // utimensat takes access time first and modification time second; get_file_info reads only the
    // second.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0));

    uint64_t size = 0, filetime = 0;
    ASSERT_TRUE(get_file_info(dir / "f", &size, &filetime));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(ticks, filetime);
    // Both outputs are optional; with neither, the call only tells whether the path can be
    // queried.
    EXPECT_TRUE(get_file_info(dir / "f", nullptr, nullptr));
    EXPECT_FALSE(get_file_info(dir / "missing", &size, &filetime));
}

// The path is joined to the directory as text, so ".." stays in it and the names need not exist.
TEST(AbsolutePath, RelativeNamesAreTakenFromTheCurrentDirectory) {
    const std::string cwd = current_directory();
    EXPECT_EQ(absolute_path("/games/zyt"), "/games/zyt");
    EXPECT_EQ(absolute_path("game"), cwd + "/game");
    EXPECT_EQ(absolute_path("a/../b"), cwd + "/a/../b");  // nothing looked up
}

TEST(Queries, TellFilesDirectoriesAndDevicesApart) {
    TempDir dir;
    dir.write("file", "x");
    struct Case {
        PathString path;
        bool exists, directory, regular;
    };
    // "file/below" goes through a regular file, so stat fails with ENOTDIR, which must read as
    // plain absence. The empty path is turned down before stat is called. /dev/null exists but is
    // neither a directory nor a regular file.
    const Case cases[] = {
        {dir / "file", true, false, true},      {dir.path(), true, true, false},
        {dir / "missing", false, false, false}, {dir / "file/below", false, false, false},
        {"/dev/null", true, false, false},      {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, path_exists(c.path)) << c.path;
        EXPECT_EQ(c.directory, is_directory(c.path)) << c.path;
        EXPECT_EQ(c.regular, is_regular_file(c.path)) << c.path;
    }
}

TEST(CopyFile, CopiesContentAndModeOverAnExistingTarget) {
    TempDir dir;
    // 3 MiB + 17 bytes is 24 full buffers of 128 KiB and a rest of 17, so the read and write
    // fallback, where it is used, also has to handle a short last block.
    const std::string content = test::noise(3 * 1024 * 1024 + 17, 7);
    dir.write("src", content);
    ::chmod((dir / "src").c_str(), 0751);
    // The target begins with another mode because open applies its mode argument only to files it
    // creates; without the fchmod in copy_file the 0600 would survive.
    dir.write("dst", "old and longer than nothing");
    ::chmod((dir / "dst").c_str(), 0600);

    copy_file(dir / "src", dir / "dst");
    EXPECT_EQ(content, dir.read("dst"));
    EXPECT_EQ(0751u, mode_of(dir / "dst"));
    EXPECT_EQ(content, dir.read("src"));
}

TEST(CopyFile, CopiesFilesWhoseSizeTheKernelDoesNotKnow) {
    TempDir dir;
    // For such a file copy_file_range may report 0 bytes at once. copy_content takes that as the
    // end only after some bytes were copied, and otherwise goes on with read, without which the
    // copy would be empty.
    copy_file("/proc/self/status", dir / "status");
    EXPECT_NE(std::string::npos, dir.read("status").find("Pid:"));
}

TEST(CopyFile, FailuresNameBothPaths) {
    TempDir dir;
    dir.write("src", "data");
    expect_os_error([&] { copy_file(dir / "missing", dir / "dst"); },
                    "Can't copy " + dir / "missing" + " to " + dir / "dst", ENOENT);
    // The source is opened before the target, so a missing source never creates an empty target.
    EXPECT_FALSE(dir.exists("dst"));
    expect_os_error([&] { copy_file(dir / "src", dir / "no/dir/dst"); },
                    "Can't copy " + dir / "src" + " to " + dir / "no/dir/dst", ENOENT);
    // Copying a file onto itself must not truncate it.
    EXPECT_THROW(copy_file(dir / "src", dir / "src"), OSError);
    EXPECT_EQ("data", dir.read("src"));
    // Opening a directory read-only succeeds on POSIX; it is the S_ISDIR check after fstat that
    // refuses it.
    EXPECT_THROW(copy_file(dir.path(), dir / "dst"), OSError);
}

TEST(HardlinkOrCopy, LinksWhenItCanAndCopiesOverAnExistingTarget) {
    TempDir dir;
    dir.write("src", "data");
    hardlink_or_copy(dir / "src", dir / "linked");
    struct stat a, b;
    ASSERT_EQ(0, ::stat((dir / "src").c_str(), &a));
    ASSERT_EQ(0, ::stat((dir / "linked").c_str(), &b));
    // Equal inode numbers prove a hard link; a copy would have its own inode.
    EXPECT_EQ(a.st_ino, b.st_ino);

    dir.write("taken", "old");
    // link never replaces an existing name, so this call fails there and falls through to
    // copy_file, which overwrites the content.
    hardlink_or_copy(dir / "src", dir / "taken");
    EXPECT_EQ("data", dir.read("taken"));

    // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the type.
    // rfind with position 0 is a starts-with test: the error must come from the copy, not from the
    // failed link.
    EXPECT_THROW(
        {
            try {
                hardlink_or_copy(dir / "missing", dir / "x");
            } catch (const OSError& e) {
                EXPECT_EQ(0, std::string(e.what()).rfind("Can't copy ", 0));
                throw;
            }
        },
        OSError);
}

TEST(MoveAndReplace, MoveRefusesAnExistingTargetAndReplaceTakesIt) {
    TempDir dir;
    dir.write("new", "new");
    dir.write("old", "old");
    expect_os_error([&] { move_file(dir / "new", dir / "old"); },
                    "Can't move " + dir / "new" + " to " + dir / "old", EEXIST);
    EXPECT_EQ("new", dir.read("new"));
    EXPECT_EQ("old", dir.read("old"));

    replace_file(dir / "new", dir / "old");
    EXPECT_EQ("new", dir.read("old"));
    EXPECT_FALSE(dir.exists("new"));

    // replace_file opens the source for its fsync before it renames, so a missing source is
    // reported while the target is untouched.
    expect_os_error([&] { replace_file(dir / "gone", dir / "old"); },
                    "Can't replace " + dir / "old" + " with " + dir / "gone", ENOENT);
    EXPECT_EQ("new", dir.read("old"));
}

// Both the rename and the fallback for file systems without no-replace rename.
class MoveWays : public ::testing::TestWithParam<void (*)(const PathString&, const PathString&)> {};

TEST_P(MoveWays, TakeFilesAndDirectoriesToFreeNamesOnly) {
    auto move = GetParam();
    TempDir dir;
    dir.write("a", "a");
    dir.write("d/inner", "i");
    dir.write("taken", "t");
    ::mkdir((dir / "taken_dir").c_str(), 0755);
    move(dir / "a", dir / "b");
    move(dir / "d", dir / "e");
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_FALSE(dir.exists("d"));
    EXPECT_EQ("a", dir.read("b"));
    EXPECT_EQ("i", dir.read("e/inner"));
    expect_os_error([&] { move(dir / "a", dir / "c"); },
                    "Can't move " + dir / "a" + " to " + dir / "c", ENOENT);
    expect_os_error([&] { move(dir / "b", dir / "taken"); },
                    "Can't move " + dir / "b" + " to " + dir / "taken", EEXIST);
    // A plain rename would silently take over an empty directory, so this case tells a true
    // no-replace move from an ordinary one.
    expect_os_error([&] { move(dir / "e", dir / "taken_dir"); },
                    "Can't move " + dir / "e" + " to " + dir / "taken_dir", EEXIST);
    EXPECT_EQ("a", dir.read("b"));
    EXPECT_EQ("t", dir.read("taken"));
    EXPECT_EQ("i", dir.read("e/inner"));
}

// move_file turns to the link way only on EINVAL or ENOSYS, which many systems never return, so
// that way is also called directly.
INSTANTIATE_TEST_SUITE_P(RenameAndLink, MoveWays,
                         ::testing::Values(&move_file, &detail::move_file_by_link));

// The names in a folder, for checking that no half-made copy stays behind.
std::vector<std::string> names_in(const PathString& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceWithCopy, NewContentAndModeArriveInOneStepReadersKeepTheOld) {
    TempDir dir;
    dir.write("new", "#!/bin/sh\necho new\n");
    ::chmod((dir / "new").c_str(), 0755);
    dir.write("bin/target", "old program");
    ::chmod((dir / "bin/target").c_str(), 0644);
    // A reader that has the old file open keeps reading the old content: the
    // old file is never written to, only its name is taken over.
    UniqueFd reader(::open((dir / "bin/target").c_str(), O_RDONLY));
    ASSERT_TRUE(reader);

    replace_with_copy(dir / "new", dir / "bin/target");

    EXPECT_EQ("#!/bin/sh\necho new\n", dir.read("bin/target"));
    EXPECT_EQ(0755u, mode_of(dir / "bin/target"));
    EXPECT_EQ("#!/bin/sh\necho new\n", dir.read("new"));
    // The temporary name was renamed, not copied, so nothing but the target is left in the folder.
    EXPECT_EQ(std::vector<std::string>{"target"}, names_in(dir / "bin"));
    char buffer[32] = {};
    // The descriptor still refers to the old inode after the rename. "old program" has 11 bytes,
    // and the zeroed buffer ends the string for the next check.
    EXPECT_EQ(11, ::pread(reader.get(), buffer, sizeof buffer, 0));
    EXPECT_EQ("old program", std::string(buffer));
}

// A call killed between mkostemp and the rename leaves `<target>.newXXXXXX`;
// the next replacement of that target removes exactly such names.
TEST(ReplaceWithCopy, RemovesTheNewNamesAKilledCallLeftAndNothingElse) {
    TempDir dir;
    dir.write("new", "new program");
    dir.write("bin/target", "old program");
    const std::vector<std::string> leftovers = {"target.newAb3xZ9", "target.new000000"};
    const std::vector<std::string> kept = {
        "other.newAb3xZ9",    // another target's
        "target.newAb3xZ",    // five places
        "target.newAb3xZ9q",  // seven places
        "target.newAb-xZ9",   // not from mkostemp's alphabet
        "target.oldAb3xZ9",   // another suffix
        "target.newab3xz9.txt",
    };
    for (const std::string& name : leftovers) dir.write("bin/" + name, "half a copy");
    // Each file holds its own name, so the last loop notices a kept file whose content was changed
    // as well as one that was removed.
    for (const std::string& name : kept) dir.write("bin/" + name, name);

    replace_with_copy(dir / "new", dir / "bin/target");

    std::vector<std::string> expected = kept;
    expected.push_back("target");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names_in(dir / "bin"));
    EXPECT_EQ("new program", dir.read("bin/target"));
    for (const std::string& name : kept) EXPECT_EQ(name, dir.read("bin/" + name));
}

TEST(ReplaceWithCopy, ARunningProgramKeepsItsOwnFile) {
    TempDir dir;
    copy_file("/bin/sleep", dir / "running");
    dir.write("new", "replacement");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl((dir / "running").c_str(), "running", "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // Until execl has happened the link still names the test program, and replacing the file too
    // early would prove nothing. The wait is bounded at 200 rounds of 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && std::filesystem::read_symlink(exe) != dir / "running"; ++i)
        ::usleep(10000);

    replace_with_copy(dir / "new", dir / "running");

    EXPECT_EQ("replacement", dir.read("running"));
    // The program still runs from the untouched old file.
    EXPECT_EQ(read_file("/bin/sleep"), read_file(exe));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Every failure leaves the old target whole and no new file beside it; the
// full disk is the file-size limit of a child process.
TEST(ReplaceWithCopyDeathTest, FailuresLeaveTheOldTargetAndNoNewFile) {
    TempDir dir;
    dir.write("dir/target", "old");
    dir.write("big", std::string(100000, 'b'));
    ::mkdir((dir / "a_folder").c_str(), 0755);
    struct Case {
        const char* from;
        // Both sources fail inside copy_file, after mkostemp has made the new name, so they
        // exercise the unlink in the catch block of replace_with_copy.
        int code;
    } cases[] = {{"missing", ENOENT}, {"a_folder", EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_THROW(
            {
                try {
                    replace_with_copy(dir / c.from, dir / "dir/target");
                } catch (const OSError& e) {
                    EXPECT_EQ(c.code, e.code());
                    throw;
                }
            },
            OSError);
        EXPECT_EQ("old", dir.read("dir/target"));
        EXPECT_EQ(std::vector<std::string>{"target"}, names_in(dir / "dir"));
    }
    // Here mkostemp itself fails because the folder is missing. The message names the requested
    // target, not the temporary name.
    expect_os_error([&] { replace_with_copy(dir / "big", dir / "no/target"); },
                    "Can't copy " + dir / "big" + " to " + dir / "no/target", ENOENT);

    auto full_disk = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The 100000 bytes of "big" cannot fit in 4096. With SIGXFSZ ignored, a write past the
        // limit returns EFBIG instead of killing the process, so the cleanup gets to run.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            replace_with_copy(dir / "big", dir / "dir/target");
        } catch (const OSError& e) {
            // _Exit skips destructors, so the child leaves the parent's directory in place for the
            // checks below. Status 0 means the expected error, 1 another code and 2 no error at
            // all.
            std::_Exit(e.code() == EFBIG ? 0 : 1);
        }
        std::_Exit(2);
    };
    // EXPECT_EXIT runs the lambda in a child process, which keeps the lowered limit and the
    // ignored signal out of the later tests.
    EXPECT_EXIT(full_disk(), testing::ExitedWithCode(0), "");
    EXPECT_EQ("old", dir.read("dir/target"));
    EXPECT_EQ(std::vector<std::string>{"target"}, names_in(dir / "dir"));
}

TEST(DeleteFile, MissingIsFineADirectoryIsAnError) {
    TempDir dir;
    dir.write("f", "x");
    delete_file(dir / "f");
    EXPECT_FALSE(dir.exists("f"));
    // The second call meets ENOENT, which delete_file counts as success: the file is gone either
    // way.
    delete_file(dir / "f");
    ::mkdir((dir / "sub").c_str(), 0755);
    // Linux answers EISDIR when unlink is given a directory; other POSIX systems may say EPERM.
    expect_os_error([&] { delete_file(dir / "sub"); }, "Can't delete " + dir / "sub", EISDIR);
    EXPECT_TRUE(is_directory(dir / "sub"));
}

TEST(Directories, RemoveOnlyEmptyOnes) {
    TempDir dir;
    dir.write("full/f", "x");
    ::mkdir((dir / "empty").c_str(), 0755);
    remove_directory(dir / "empty");
    EXPECT_FALSE(dir.exists("empty"));
    try {
        remove_directory(dir / "full");
        // Reached only when nothing was thrown; without it a removal that wrongly succeeded would
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(os_message("Can't remove directory " + dir / "full", ENOTEMPTY), e.what());
    }
}

}  // namespace
}  // namespace orn
