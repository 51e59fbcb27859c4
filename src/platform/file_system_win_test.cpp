// What only Windows shows: share modes that lock files, the no-replace move,
// names compared without regard to case, exact FILETIMEs and long paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/file_writer_faults.h"
#include "platform/platform_setup.h"
#include "platform/streams.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

// What `op` throws as OSError: {code, message}; code 0 when nothing.
std::pair<int, std::string> failure_of(const std::function<void()>& op) {
    // Only an OSError becomes a return value. Any other exception passes through and fails the
    // calling test, so a code of 0 stands for an `op` that returned normally.
    try {
        op();
    } catch (const OSError& e) {
        return {e.code(), e.what()};
    }
    return {0, ""};
}

// Opens the file as another program would, with the given share mode.
struct Holder {
    // INVALID_HANDLE_VALUE when the open failed. The constructor does not throw, so a test that
    // depends on the open has to look at this field itself.
    HANDLE h;
    Holder(const PathString& path, DWORD access, DWORD share)
        : h(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// A file held open without FILE_SHARE_DELETE can be neither replaced, moved
// nor deleted; the failure is one the callers retry (is_locked), and nothing
// changes on the disk.
TEST(FileSystemWin, AFileHeldOpenIsLockedForReplaceMoveAndDelete) {
    // A shared_ptr<void> remembers how to destroy the type it was made with, so three unrelated
    // holder types fit one table and each is still closed correctly when the pointer goes.
    struct HeldBy {
        const char* who;
        std::function<std::shared_ptr<void>(const PathString&)> open;
    } holders[] = {
        {"our FileWriter",
         [](const PathString& p) { return std::make_shared<FileWriter>(p, FileWriter::append); }},
        {"our FileReader", [](const PathString& p) { return std::make_shared<FileReader>(p); }},
        {"a writer sharing reads and writes",
         [](const PathString& p) {
             // This mode withholds only FILE_SHARE_DELETE, so a failure below comes from that one
             // missing permission and not from refused reads or writes.
             return std::make_shared<Holder>(p, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
         }},
    };
    for (const HeldBy& holder : holders) {
        SCOPED_TRACE(holder.who);
        // Each holder gets its own folder, because the replace at the end of the round uses up
        // new.txt.
        TempDir dir;
        dir.write("held.txt", "in use");
        dir.write("new.txt", "new content");
        const PathString held = dir / "held.txt", fresh = dir / "new.txt";
        {
            // The handle has to stay open for all four operations. It is released at the end of
            // this block, before the files are read back and the last replace is tried.
            const auto keep = holder.open(held);
            struct Case {
                const char* name;
                std::function<void()> op;
                std::string starts;
            } cases[] = {
                {"replace", [&] { replace_file(fresh, held); },
                 "Can't replace " + path_utf8(held) + " with " + path_utf8(fresh) + ": ("},
                {"replace_with_copy", [&] { replace_with_copy(fresh, held); },
                 "Can't replace " + path_utf8(held) + " with "},
                {"move away", [&] { move_file(held, dir / "away.txt"); },
                 "Can't move " + path_utf8(held) + " to "},
                {"delete", [&] { delete_file(held); }, "Can't delete " + path_utf8(held) + ": ("},
            };
            // The operations run one after another on the same two files, so one that wrongly went
            // through would also upset the cases after it.
            for (const Case& c : cases) {
                const auto [code, message] = failure_of(c.op);
                // Opening a file against its share mode gives ERROR_SHARING_VIOLATION, while a
                // rename onto a file in use can give ERROR_ACCESS_DENIED, so either is accepted.
                EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED)
                    << c.name << ": " << code << " " << message;
                // failure_of keeps only the code and the text, so is_locked is asked of a new
                // OSError with the same code.
                EXPECT_TRUE(OSError("x", code).is_locked()) << c.name;
                // rfind with position 0 can match only at the very start, which makes this a
                // starts-with test. The prefix for replace_with_copy ends after "with ", leaving
                // open which file name follows.
                EXPECT_EQ(message.rfind(c.starts, 0), 0u) << c.name << ": " << message;
            }
        }
        EXPECT_EQ(dir.read("held.txt"), "in use");
        EXPECT_EQ(dir.read("new.txt"), "new content");
        EXPECT_FALSE(dir.exists("away.txt"));
        // No copy of replace_with_copy is left beside the target.
        WIN32_FIND_DATAW found;
        // The pattern covers names such as held.txt.newAb3xYz. FindFirstFileW returns
        // INVALID_HANDLE_VALUE when nothing matches, which is the wanted result; `found` is
        // filled, and printed, only when something was left behind.
        HANDLE search = ::FindFirstFileW((held + L".new*").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << path_utf8(found.cFileName);
        if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
        // Once it is let go, the same calls succeed.
        replace_file(fresh, held);
        // Success here shows that the open handle alone caused the earlier failures, and that they
        // left new.txt fit for use.
        EXPECT_EQ(dir.read("held.txt"), "new content");
    }
}

// A FileWriter's file is never the target of someone else's writes, renames
// or deletes; readers may look at it.
TEST(FileSystemWin, AFileBeingWrittenCanBeReadButNotChanged) {
    TempDir dir;
    // The writer stays open until close() below, so every attempt in between meets its share mode.
    FileWriter w(dir / "out.bin", FileWriter::create);
    w.write("mine", 4);
    // A new open must itself share whatever access the existing handles already have. Without
    // FILE_SHARE_WRITE this reader would be refused because of the writer's handle.
    Holder reader(dir / "out.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader.h, INVALID_HANDLE_VALUE) << ::GetLastError();
    // Sharing generously does not help here: the write access asked for is what the FileWriter's
    // handle refuses.
    Holder writer(dir / "out.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(writer.h, INVALID_HANDLE_VALUE);
    // The last error belongs to the failed open only until another Windows call changes it, so it
    // is checked before the move is tried.
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // Renaming needs delete access to the file, and an open handle without FILE_SHARE_DELETE
    // refuses that.
    EXPECT_FALSE(::MoveFileW((dir / "out.bin").c_str(), (dir / "moved.bin").c_str()));
    // The reader's handle is still open at this point, so finishing the file must not depend on
    // having it alone.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(dir.read("out.bin"), "mine");
}

TEST(FileSystemWin, MoveNeverReplacesButReplaceDoes) {
    TempDir dir;
    dir.write("a.txt", "A");
    dir.write("b.txt", "B");
    const auto [code, message] = failure_of([&] { move_file(dir / "a.txt", dir / "b.txt"); });
    // Windows has two codes for a name that is taken. The expected message is built from the one
    // that came back, so the test fits both.
    EXPECT_TRUE(code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) << code;
    EXPECT_EQ(message, "Can't move " + path_utf8(dir / "a.txt") + " to " +
                           path_utf8(dir / "b.txt") + ": (" + std::to_string(code) + ") " +
                           os_error_text(code));
    EXPECT_EQ(dir.read("a.txt"), "A");
    EXPECT_EQ(dir.read("b.txt"), "B");

    // A name that differs only in case is the same file: it is taken, too.
    EXPECT_NE(failure_of([&] { move_file(dir / "a.txt", dir / "B.TXT"); }).first, 0);
    EXPECT_EQ(dir.read("b.txt"), "B");

    // The target is named in the other case on purpose: the content must arrive in the existing
    // b.txt, not in a second file.
    replace_file(dir / "a.txt", dir / "B.TXT");
    EXPECT_FALSE(dir.exists("a.txt"));
    EXPECT_EQ(dir.read("b.txt"), "A");

    // The counterpart of the refused moves above: with a free target name the same function
    // succeeds.
    move_file(dir / "b.txt", dir / "c.txt");
    EXPECT_EQ(dir.read("c.txt"), "A");
}

TEST(FileSystemWin, NamesAreFoundWhateverTheirCase) {
    TempDir dir;
    dir.write("Folder/File.TXT", "twelve bytes");
    uint64_t size = 0;
    // A null pointer means that the caller does not want that value, here the time.
    EXPECT_TRUE(get_file_info(dir / "folder/file.txt", &size, nullptr));
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(is_directory(dir / "FOLDER"));
    EXPECT_TRUE(is_regular_file(dir / "FOLDER/FILE.txt"));
    // Creating a level spelt otherwise finds the existing one.
    create_directories(dir / "folder/sub");
    EXPECT_TRUE(is_directory(dir / "Folder/Sub"));
    // Deleting through a third spelling must remove the one file, so that the original spelling no
    // longer finds it either.
    delete_file(dir / "FOLDER/file.txt");
    EXPECT_FALSE(path_exists(dir / "Folder/File.TXT"));
}

// The file time is the last-write FILETIME to the tick, as the tables store it.
TEST(FileSystemWin, FileInfoGivesTheExactLastWriteTime) {
    TempDir dir;
    dir.write("f.bin", std::string(70000, 'x'));
    // The last digit is not zero, so a conversion through microseconds or whole seconds would lose
    // it and fail the comparison.
    const uint64_t ticks = 133444736001234567ull;  // 100 ns resolution on purpose
    {
        // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs. The block closes the handle before
        // the time is read back.
        Holder h(dir / "f.bin", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
        ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
        // A FILETIME holds the low 32 bits first and the high 32 bits second. The two null
        // arguments of SetFileTime leave the creation and access times as they are.
        FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
        ASSERT_TRUE(::SetFileTime(h.h, nullptr, nullptr, &t));
    }
    uint64_t size = 0, time = 0;
    ASSERT_TRUE(get_file_info(dir / "f.bin", &size, &time));
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(time, ticks);
    // A copy keeps the time; a hard link is the same file.
    copy_file(dir / "f.bin", dir / "copy.bin");
    // link.bin does not exist yet, so this can become a real link; over a taken name the function
    // copies instead.
    hardlink_or_copy(dir / "f.bin", dir / "link.bin");
    for (const char* name : {"copy.bin", "link.bin"}) {
        ASSERT_TRUE(get_file_info(dir / name, &size, &time)) << name;
        EXPECT_EQ(time, ticks) << name;
        EXPECT_EQ(dir.read(name), std::string(70000, 'x')) << name;
    }
}

// Number of names the file has, or 0 when it cannot be opened or queried. An existing file has at
// least one, so 0 cannot pass for a result the tests expect. Reading attributes with full sharing
// keeps the open from disturbing other handles.
DWORD link_count(const PathString& path) {
    Holder h(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h.h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h.h, &info)) return 0;
    return info.nNumberOfLinks;
}

TEST(FileSystemWin, HardlinkOrCopyLinksAFreshNameAndCopiesOverATakenOne) {
    TempDir dir;
    dir.write("source.bin", "shared bytes");
    dir.write("taken.bin", "old");
    hardlink_or_copy(dir / "source.bin", dir / "fresh.bin");
    // source.bin and fresh.bin are two names of one file, hence 2. A fallback to copying would
    // give 1, so the temporary folder must be on a file system with hard links.
    EXPECT_EQ(link_count(dir / "fresh.bin"), 2u);
    hardlink_or_copy(dir / "source.bin", dir / "taken.bin");
    // The count of 1 shows that taken.bin is a file of its own. The contents checked next are
    // equal either way and could not tell a link from a copy.
    EXPECT_EQ(link_count(dir / "taken.bin"), 1u);
    for (const char* name : {"fresh.bin", "taken.bin"}) EXPECT_EQ(dir.read(name), "shared bytes");
    // A failing copy is the failure reported.
    EXPECT_THROW(hardlink_or_copy(dir / "none.bin", dir / "x.bin"), OSError);
}

TEST(FileSystemWin, CurrentDirectoryIsTheProcessFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "here");
    const PathString before = current_directory();
    // Without a valid folder to go back to, the rest of the process would be left in the temporary
    // one.
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(::SetCurrentDirectoryW((dir / "here").c_str()));
    // The result is only stored here and checked after the old folder is set again. The current
    // directory belongs to the whole process, and Windows does not let a folder be removed while
    // it is current.
    const PathString now = current_directory();
    ::SetCurrentDirectoryW(before.c_str());
    EXPECT_EQ(now, dir / "here");
    EXPECT_EQ(current_directory(), before);
}

// Installations can be deep: every operation works beyond MAX_PATH.
TEST(FileSystemWin, PathsLongerThanMaxPathWork) {
    TempDir dir;
    std::string rel;
    // Each level adds 40 letters and a separator, so eight give 8 * 41 = 328 characters, beyond
    // the 260 of MAX_PATH even before the test folder's own path. A single name stays well under
    // the limit of 255.
    for (int i = 0; i < 8; ++i) rel += std::string(40, char('a' + i)) + "/";
    const PathString folder = dir / rel;
    ASSERT_GT(folder.size(), 300u);
    create_directories(folder);
    EXPECT_TRUE(is_directory(folder));
    const PathString file = join_path(folder, PathString(L"file.txt"));
    {
        // The writer lives in its own block so that it is gone before the file is copied and
        // replaced.
        FileWriter w(file, FileWriter::create);
        w.write("deep", 4);
        ASSERT_TRUE(w.close());
    }
    EXPECT_TRUE(is_regular_file(file));
    uint64_t size = 0;
    EXPECT_TRUE(get_file_info(file, &size, nullptr));
    EXPECT_EQ(size, 4u);
    // The limit of 100 is larger than the file, so the prefix is the whole four bytes.
    EXPECT_EQ(read_file_prefix(file, 100), "deep");
    const PathString other = join_path(folder, PathString(L"other.txt"));
    // A chain through every operation: the copy is moved to a new name, replaced there by a fresh
    // copy, and then moved back over the original. At the end only file.txt remains.
    copy_file(file, other);
    move_file(other, other + L".moved");
    replace_with_copy(file, other + L".moved");
    replace_file(other + L".moved", file);
    EXPECT_EQ(read_file_prefix(file, 100), "deep");
    // This empties the deepest folder; the loop below goes from the inside out and can remove a
    // folder only once nothing is in it.
    delete_file(file);
    EXPECT_FALSE(path_exists(file));
    // Every level, so that nothing too long for the test folder's cleanup stays.
    for (PathString level = folder; level.size() > dir.path().size() + 1;
         level = parent_path(level))
        remove_directory(level);
    EXPECT_FALSE(path_exists(folder));
    // The loop must stop below the test folder, which TempDir still owns.
    EXPECT_TRUE(is_directory(dir.path()));
}

TEST(FileSystemWin, ReplaceTakesAReadOnlyNewFileAndKeepsItReadOnly) {
    TempDir dir;
    dir.write("new.txt", "new");
    dir.write("old.txt", "old");
    // The attribute is put on the source, not on the target, and has to travel with the file.
    ASSERT_TRUE(::SetFileAttributesW((dir / "new.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    replace_file(dir / "new.txt", dir / "old.txt");
    EXPECT_EQ(dir.read("old.txt"), "new");
    // A failed query returns INVALID_FILE_ATTRIBUTES, which has every bit set, so the flag means
    // something only because the read above has found the file.
    const DWORD a = ::GetFileAttributesW((dir / "old.txt").c_str());
    EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW((dir / "old.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileSystemWin, ReplaceWithCopyRemovesOnlyItsOwnLeftovers) {
    TempDir dir;
    dir.write("target.exe", "old");
    dir.write("source.exe", "new");
    // A leftover is the target's full name, then ".new", then exactly six letters or digits.
    const char* leftovers[] = {"target.exe.newAb3xYz", "target.exe.new000000"};
    // Each of these misses the pattern in one way: five characters, seven characters, a hyphen
    // among the six, and another file's name in front.
    const char* strangers[] = {"target.exe.newAb3xY", "target.exe.newAb3xYz1",
                               "target.exe.new-b3xYz", "other.exe.newAb3xYz"};
    for (const char* n : leftovers) dir.write(n, "left");
    for (const char* n : strangers) dir.write(n, "keep");
    replace_with_copy(dir / "source.exe", dir / "target.exe");
    EXPECT_EQ(dir.read("target.exe"), "new");
    // The source is copied, not moved, so it must still be there.
    EXPECT_EQ(dir.read("source.exe"), "new");
    for (const char* n : leftovers) EXPECT_FALSE(dir.exists(n)) << n;
    for (const char* n : strangers) EXPECT_EQ(dir.read(n), "keep") << n;
}

TEST(FileSystemWin, FailuresCarryTheWin32Codes) {
    TempDir dir;
    dir.write("file", "x");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        std::function<void()> op;
        int code;
    } cases[] = {
        {"copy of a missing file", [&] { copy_file(dir / "none", dir / "c"); },
         ERROR_FILE_NOT_FOUND},
        {"move into a missing folder", [&] { move_file(dir / "file", dir / "no/x"); },
         ERROR_PATH_NOT_FOUND},
        {"delete of a folder", [&] { delete_file(dir / "folder"); }, ERROR_ACCESS_DENIED},
        {"replace from a missing file", [&] { replace_file(dir / "none", dir / "file"); },
         ERROR_FILE_NOT_FOUND},
    };
    // Windows tells a missing file from a missing folder on the way to it, and the codes must
    // arrive unchanged for callers to do the same.
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.op).first, c.code) << c.name;
    // A missing file, also in a missing folder, is already deleted.
    EXPECT_NO_THROW(delete_file(dir / "none"));
    // Windows reports ERROR_PATH_NOT_FOUND here but ERROR_FILE_NOT_FOUND for the line above, so
    // delete_file has to accept both codes.
    EXPECT_NO_THROW(delete_file(dir / "no/none"));
    // OSError is caught first, so the second handler sees only runtime errors of another type.
    try {
        remove_directory(dir / "file");
        ADD_FAILURE() << "a file removed as a directory";
    } catch (const OSError&) {
        ADD_FAILURE() << "a plain runtime error is expected";
    } catch (const std::runtime_error& e) {
        // Only the part up to the code is compared, because the text after it comes from the
        // system and can vary with its language.
        EXPECT_EQ(std::string(e.what()).rfind("Can't remove directory " + path_utf8(dir / "file") +
                                                  ": (" + std::to_string(ERROR_DIRECTORY) + ") ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(dir.read("file"), "x");
}

// Closes the handle as the system would, then reports lost write-back.
int close_losing_data(intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    // Any value other than 0 counts as a failed close. The handle is already released by then, so
    // it cannot block the removal or cutting back of the file.
    return ERROR_NETNAME_DELETED;
}

TEST(FileSystemWin, FailedCloseDiscardsTheFileLikeTheDestructor) {
    // A file opened with create is gone after a failed close, even if it replaced an older one. An
    // appended file goes back to its earlier content, or disappears if appending had created it.
    struct Case {
        const char* name;
        const char* before;  // null: no file there yet
        unsigned mode;
        const char* after;  // null: no file afterwards
    } cases[] = {
        {"new file", nullptr, FileWriter::create, nullptr},
        {"replaced file", "old content", FileWriter::create, nullptr},
        {"appended file", "kept ", FileWriter::append, "kept "},
        {"file created by appending", nullptr, FileWriter::append, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.before) dir.write("out", c.before);
        FileWriter w(dir / "out", c.mode);
        w.write("new bytes", 9);
        // The replacement is in force only around close(), since it applies to the whole process;
        // it is withdrawn before any check runs.
        detail::set_file_close_call(close_losing_data);
        const auto [code, message] = failure_of([&] { w.close(); });
        detail::set_file_close_call(nullptr);
        EXPECT_EQ(code, ERROR_NETNAME_DELETED);
        EXPECT_EQ(message, FileWriteError(dir / "out", ERROR_NETNAME_DELETED).what());
        // `w` is still alive here, so the file must have been undone by close() itself and not by
        // the destructor.
        if (c.after)
            EXPECT_EQ(dir.read("out"), c.after);
        else
            EXPECT_FALSE(dir.exists("out"));
    }
}

}  // namespace
}  // namespace orn
