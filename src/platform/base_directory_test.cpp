/*
 * Compares the answers with get_file_info, then changes folders between queries to exercise the
 * folder kept open.
 */
#include "platform/base_directory.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

TEST(BaseDirectory, AnswersLikeGetFileInfoOnTheJoinedPath) {
    test::TempDir dir;
    dir.write("a/b/file.txt", "twelve bytes");
    uint64_t size = 0, time = 0, want_size = 0, want_time = 0;
    ASSERT_TRUE(get_file_info(dir / "a/b/file.txt", &want_size, &want_time));

    // The second base cannot be opened, so its queries take the joined-path route and must all
    // find nothing.
    for (const PathString& base : {dir.path(), dir / "does-not-exist"}) {
        const BaseDirectory handle(base);
        const bool exists = base == dir.path();
        EXPECT_EQ(handle.file_info("a/b/file.txt", &size, &time), exists) << path_utf8(base);
        if (exists) {
            EXPECT_EQ(size, want_size);
            EXPECT_EQ(time, want_time);
        }
        EXPECT_FALSE(handle.file_info("a/b/missing.txt", &size, nullptr));
        EXPECT_FALSE(handle.file_info("", &size, nullptr));
        // Twelve characters, the NUL and "x" make 14. Without the explicit length the view would
        // end at the NUL and name the existing file.
        EXPECT_FALSE(handle.file_info(std::string_view("a/b/file.txt\0x", 14), &size, nullptr));
    }
}

TEST(BaseDirectory, FolderByFolderQueriesFollowChangesBetweenFolders) {
    test::TempDir dir;
    dir.write("x/one", "1");
    dir.write("y/two", "22");
    dir.write("top", "333");
    const BaseDirectory base(dir.path());
    struct Case {
        const char* name;
        bool exists;
        uint64_t size;
    } cases[] = {
        {"x/one", true, 1}, {"x/two", false, 0},    {"y/two", true, 2}, {"top", true, 3},
        {"x/one", true, 1}, {"gone/one", false, 0}, {"y/two", true, 2}, {"y", true, 0},
    };
    // One object serves all cases, so "y/two" must still be found after "gone/one" failed to open.
    for (const auto& c : cases) {
        uint64_t size = 0;
        EXPECT_EQ(base.file_info(c.name, &size, nullptr), c.exists) << c.name;
        // The size reported for a directory depends on the file system.
        if (c.exists && std::string(c.name) != "y") {
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
    // A file that appears after its folder was opened is seen.
    dir.write("y/late", "4444");
    uint64_t size = 0;
    // "y" has no slash and left the folder of "y/two" open, so this query goes through that
    // earlier descriptor.
    EXPECT_TRUE(base.file_info("y/late", &size, nullptr));
    EXPECT_EQ(size, 4u);
}

}  // namespace
}  // namespace orn
