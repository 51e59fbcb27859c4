// Removals done side by side: each outcome in posting order and true to the
// disk, failures reported for the caller to retry, and folders changed by
// the caller between removals.
#include "install/file_remover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/platform_setup.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;

TEST(FileRemoverTest, RemovesEveryFileAndReportsEachInOrder) {
    test::TempDir base;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back(
            std::string("d").append(std::to_string(i % 7)).append("/f").append(std::to_string(i)));
    for (const auto& name : names) base.write(name, name);
    names.push_back("d0/never_there");
    names.push_back("gone/folder/file");
    fs::create_directories(base / "d3/a_folder");
    names.push_back("d3/a_folder");  // not a file: refused

    FileRemover remover(base.path(), 3);
    for (const auto& name : names) remover.post(name);
    EXPECT_EQ(remover.outstanding(), names.size());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::exception_ptr error = *remover.take(true);
        if (name == "d3/a_folder") {
            ASSERT_TRUE(error);
            EXPECT_THROW(std::rethrow_exception(error), OSError);
            EXPECT_TRUE(base.exists(name));
        } else {
            EXPECT_FALSE(error);
            EXPECT_FALSE(base.exists(name));
        }
    }
    EXPECT_EQ(remover.outstanding(), 0u);
}

#if defined(ZYT_POSIX)  // symbolic links
TEST(FileRemoverTest, AFolderSwappedForALinkAfterSyncIsNotFollowed) {
    test::TempDir base, outside;
    base.write("data/a", "a");
    base.write("data/b", "b");
    outside.write("b", "outside");
    FileRemover remover(base.path(), 1);
    remover.post("data/a");
    EXPECT_FALSE(*remover.take(true));  // the worker now knows "data"

    remover.sync();
    fs::rename(base / "data", base / "data.old");
    fs::create_directory_symlink(outside.path(), base / "data");
    remover.post("data/b");

    EXPECT_TRUE(*remover.take(true));
    EXPECT_EQ(outside.read("b"), "outside");
    EXPECT_EQ(base.read("data.old/b"), "b");
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
