// Answers for names looked up in folder order and out of it must be the
// tree's own, whatever stands where.
#include "platform/missing_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform_setup.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using Kind = InstallTree::Kind;

TEST(MissingFoldersTest, AnswersLikeTheTreeInAnyOrder) {
    test::TempDir base;
    base.write("a/there.txt", "x");
    base.write("a/b/deep.txt", "x");
    base.write("plain", "a file where a folder is expected");
    std::filesystem::create_directories(base / "empty/sub");

    const InstallTree tree(base.path());
    MissingFolders folders(tree);
    // Each name twice and folders revisited: a memo of the wrong folder, or
    // of a folder that exists, would change an answer.
    const char* const names[] = {
        "a/missing.txt",    "a/there.txt",  "a/b/deep.txt", "a/b/missing.txt",
        "gone/x/y.txt",     "gone/x/z.txt", "gone/w.txt",   "empty/sub/f",
        "plain/inside.txt", "top.txt",      "plain",        "a/b",
        "a/there.txt",      "gone/x/y.txt", "empty/sub/f",  "a/missing.txt",
        "plain/inside.txt",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const InstallTree::Entry expected = tree.stat(name);
        const InstallTree::Entry got = folders.stat(name);
        EXPECT_EQ(got.kind, expected.kind);
        EXPECT_EQ(got.size, expected.size);
        EXPECT_EQ(got.blocked_at, expected.blocked_at);
    }
    EXPECT_EQ(folders.stat("plain/inside.txt").kind, Kind::blocked);
    EXPECT_EQ(folders.stat("a/there.txt").kind, Kind::file);
}

#if defined(ZYT_POSIX)  // symbolic links
TEST(MissingFoldersTest, AFolderThatIsALinkIsReportedForEachName) {
    test::TempDir base, outside;
    outside.write("f.txt", "outside");
    std::filesystem::create_directory_symlink(outside.path(), base / "link");

    const InstallTree tree(base.path());
    MissingFolders folders(tree);
    for (const char* name : {"link/missing.txt", "link/f.txt", "link/missing.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folders.stat(name).kind, Kind::blocked);
    }
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn
