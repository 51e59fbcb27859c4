#include "platform/install_tree.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using Kind = InstallTree::Kind;

std::string read_all(Reader& reader) {
    std::string text;
    char buffer[7];  // small, so that a file takes several reads
    while (uint32_t n = reader.read(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
}

// The message of what `op` throws as E, or "" when it throws nothing.
template <typename E>
std::string message_of(const std::function<void()>& op) {
    try {
        op();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

TEST(InstallTree, RefusesNamesThatAreNotPlainRelativeNames) {
    test::TempDir dir;
    dir.write("a/b", "x");
    InstallTree tree(dir.path());
    const std::string bad[] = {"",
                               "/a",
                               "a//b",
                               "./a",
                               "a/.",
                               "a/./b",
                               "..",
                               "../a",
                               "a/../b",
                               "a/..",
                               "a/b/",
                               "//",
                               std::string("a\0b", 3)};
    for (const std::string& name : bad) {
        EXPECT_THROW(tree.stat(name), std::invalid_argument) << name;
        EXPECT_THROW(tree.open_read(name), std::invalid_argument) << name;
        EXPECT_THROW(tree.remove_file(name), std::invalid_argument) << name;
        EXPECT_THROW(tree.move(name, "c"), std::invalid_argument) << name;
        EXPECT_THROW(tree.move("a/b", name), std::invalid_argument) << name;
        // Directory names may end with one '/', as parent_path gives them.
        if (name != "a/b/" && !name.empty()) {
            EXPECT_THROW(tree.in_the_way(name), std::invalid_argument) << name;
            EXPECT_THROW(tree.make_dirs(name), std::invalid_argument) << name;
            EXPECT_THROW(tree.remove_dir(name), std::invalid_argument) << name;
        }
    }
    EXPECT_THROW(tree.remove_dir(""), std::invalid_argument);
    EXPECT_EQ(dir.read("a/b"), "x");
}

TEST(InstallTree, StatTellsKindsAndReportsAFileWhereAFolderShouldBe) {
    test::TempDir dir;
    dir.write("a/f.txt", "twelve bytes");
    dir.write("a/plain", "p");
    uint64_t want_time = 0;
    ASSERT_TRUE(get_file_info(dir / "a/f.txt", nullptr, &want_time));
    const InstallTree tree(dir.path());
    const InstallTree::Entry file = tree.stat("a/f.txt");
    EXPECT_EQ(file.kind, Kind::file);
    EXPECT_EQ(file.size, 12u);
    EXPECT_EQ(file.filetime, want_time);

    struct Case {
        const char* name;
        Kind kind;
        const char* blocked_at;
    } cases[] = {
        {"a", Kind::directory, ""},
        {"a/missing", Kind::absent, ""},
        {"gone/x/y", Kind::absent, ""},
        {"a/plain/x", Kind::blocked, "a/plain"},
        {"a/plain/x/y", Kind::blocked, "a/plain"},
        {"a/f.txt", Kind::file, ""},
    };
    for (const Case& c : cases) {
        const InstallTree::Entry e = tree.stat(c.name);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.blocked_at, c.blocked_at) << c.name;
    }
    EXPECT_EQ(tree.in_the_way("a/plain/x/"), "a/plain");
    EXPECT_EQ(tree.in_the_way("a/plain"), "a/plain");
    EXPECT_EQ(tree.in_the_way("a/new/deeper/"), "");
    EXPECT_EQ(tree.in_the_way(""), "");
}

TEST(InstallTree, ReadsRemovesAndMovesPlainFilesAndFolders) {
    test::TempDir dir;
    dir.write("a/b/file.txt", "content of the file");
    dir.write("a/other.txt", "other");
    InstallTree tree(dir.path());

    {
        // Closed before the move: Windows does not rename a file open for reading.
        auto reader = tree.open_read("a/b/file.txt");
        EXPECT_EQ(read_all(*reader), "content of the file");
    }

    tree.make_dirs("x/y/");
    tree.make_dirs("x/y/");  // existing levels are fine
    tree.make_dir("x");
    tree.move("a/b/file.txt", "x/y/file.txt");
    EXPECT_EQ(dir.read("x/y/file.txt"), "content of the file");
    EXPECT_FALSE(dir.exists("a/b/file.txt"));
    tree.remove_file("x/y/file.txt");
    EXPECT_FALSE(dir.exists("x/y/file.txt"));

    tree.move("a", "x/a");  // a folder moves with its content
    EXPECT_EQ(dir.read("x/a/other.txt"), "other");
    EXPECT_EQ(tree.stat("a").kind, Kind::absent);
    tree.remove_file("x/a/other.txt");
    tree.remove_dir("x/a/b/");
    tree.remove_dir("x/a");
    EXPECT_FALSE(dir.exists("x/a"));

    // Missing files, also in missing folders, are already deleted.
    EXPECT_NO_THROW(tree.remove_file("x/never.txt"));
    EXPECT_NO_THROW(tree.remove_file("nowhere/never.txt"));
}

TEST(InstallTree, MovesReachTheRightFolderWhicheverFoldersTheLookupsKept) {
    // Each move after lookups that leave different folders open: the
    // source's lookup must never disturb the target's folder.
    struct Case {
        const char* from;
        const char* to;
    } const cases[] = {
        {"a/x/f1", "a/b/c/f1"},  // the source's folder cuts the target's chain
        {"a/b/c/f2", "a/x/f2"},  // and the other way round
        {"a/b/f3", "a/b/c/f3"},  // the source is on the way to the target
        {"a/b/c/f4", "a/b/f4"}, {"q/f5", "a/b/c/f5"},  // other top folders
        {"f6", "a/b/c/f6"},                            // the base
        {"a/b/c/f7", "f7"},
    };
    test::TempDir dir;
    for (const Case& c : cases) dir.write(c.from, c.from);
    dir.write("a/b/c/.keep", "");
    dir.write("a/x/.keep", "");
    InstallTree tree(dir.path());
    for (const Case& c : cases) {
        // Warm the handles of both folders, the target's last.
        tree.stat(c.from);
        tree.stat(std::string(c.to) + ".none");
        tree.move(c.from, c.to);
        EXPECT_EQ(dir.read(c.to), c.from) << c.from << " -> " << c.to;
        EXPECT_FALSE(dir.exists(c.from)) << c.from;
    }
}

TEST(InstallTree, FailuresNameTheFullPathsAndKeepEverything) {
    test::TempDir dir;
    dir.write("a/f.txt", "f");
    dir.write("a/g.txt", "g");
    dir.write("a/full/x", "x");
    InstallTree tree(dir.path());
    auto at = [&](const char* rel) { return path_utf8(tree.path_of(rel)); };
    struct Case {
        std::function<void()> op;
        std::string starts;
    } cases[] = {
        {[&] { tree.move("a/f.txt", "a/g.txt"); },
         "Can't move " + at("a/f.txt") + " to " + at("a/g.txt") + ": ("},
        {[&] { tree.move("a/missing", "a/h.txt"); },
         "Can't move " + at("a/missing") + " to " + at("a/h.txt") + ": ("},
        {[&] { tree.move("a/f.txt", "nofolder/f.txt"); },
         "Can't move " + at("a/f.txt") + " to " + at("nofolder/f.txt") + ": ("},
        {[&] { tree.remove_file("a/full"); }, "Can't delete " + at("a/full") + ": ("},
        {[&] { tree.remove_dir("a/full"); }, "Can't remove directory " + at("a/full") + ": ("},
        {[&] { tree.remove_dir("a/missing/"); },
         "Can't remove directory " + at("a/missing") + ": ("},
        {[&] { tree.make_dir("b/c"); }, "Can't create directory " + at("b/c") + ": ("},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of<OSError>(c.op).rfind(c.starts, 0), 0u) << c.starts;
    }
    EXPECT_EQ(
        message_of<FileOpenError>([&] { tree.open_read("a/full"); }).rfind(at("a/full") + ": (", 0),
        0u);
    EXPECT_NE(message_of<FileOpenError>([&] { tree.open_read("a/none"); }), "");
    EXPECT_EQ(dir.read("a/f.txt"), "f");
    EXPECT_EQ(dir.read("a/g.txt"), "g");
    EXPECT_EQ(dir.read("a/full/x"), "x");
    EXPECT_FALSE(dir.exists("b"));
}

// How the engine gets a folder where a file stands: make_dirs names the
// level in the way, the caller moves it into a backup folder and retries.
TEST(InstallTree, MakeDirsStopsAtAFileInTheWayUntilItIsMoved) {
    test::TempDir dir;
    dir.write("a/b", "a file named like the folder");
    InstallTree tree(dir.path());
    std::string prefix;
    try {
        tree.make_dirs("a/b/c/d/");
        ADD_FAILURE() << "no error";
    } catch (const InTheWayError& e) {
        prefix = e.prefix();
    }
    EXPECT_EQ(prefix, "a/b");
    EXPECT_EQ(dir.read("a/b"), "a file named like the folder");

    tree.make_dirs("_backup.000/a/");
    tree.move(prefix, "_backup.000/" + prefix);
    tree.make_dirs("a/b/c/d/");
    EXPECT_EQ(tree.stat("a/b/c/d").kind, Kind::directory);
    EXPECT_EQ(dir.read("_backup.000/a/b"), "a file named like the folder");
}

TEST(InstallTree, ABaseCreatedAfterTheObjectIsUsed) {
    test::TempDir dir;
    InstallTree tree(dir / "later");
    EXPECT_EQ(tree.stat("f").kind, Kind::absent);
    EXPECT_NO_THROW(tree.remove_file("f"));
    EXPECT_THROW(tree.make_dir("x"), OSError);
    dir.write("later/f", "now");
    EXPECT_EQ(tree.stat("f").kind, Kind::file);
    EXPECT_EQ(tree.path_of("a/b"), dir / "later/a/b");
}

// The folder of the previous call is cached; a folder replaced by a file
// between two calls must be seen as in the way, not as the old folder.
TEST(InstallTree, AFolderReplacedBetweenCallsIsSeenAsReplaced) {
    test::TempDir dir;
    dir.write("d/f", "old");
    InstallTree tree(dir.path());
    EXPECT_EQ(tree.stat("d/f").kind, Kind::file);
    tree.remove_file("d/f");
    tree.remove_dir("d");
    dir.write("d", "a file now");
    const InstallTree::Entry e = tree.stat("d/f");
    EXPECT_EQ(e.kind, Kind::blocked);
    EXPECT_EQ(e.blocked_at, "d");
    EXPECT_THROW(tree.remove_file("d/f"), InTheWayError);
}

}  // namespace
}  // namespace orn
