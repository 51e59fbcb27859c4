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

    for (const PathString& base : {dir.path(), dir.path() + "/does-not-exist"}) {
        const BaseDirectory handle(base);
        const bool exists = base == dir.path();
        EXPECT_EQ(handle.file_info("a/b/file.txt", &size, &time), exists) << base;
        if (exists) {
            EXPECT_EQ(size, want_size);
            EXPECT_EQ(time, want_time);
        }
        EXPECT_FALSE(handle.file_info("a/b/missing.txt", &size, nullptr));
        EXPECT_FALSE(handle.file_info("", &size, nullptr));
        EXPECT_FALSE(handle.file_info(std::string_view("a/b/file.txt\0x", 14), &size, nullptr));
    }
}

}  // namespace
}  // namespace orn
