#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/temp_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string temp_failure(int code) {
    return "GetTempPath failed: (" + std::to_string(code) + ") " + os_error_text(code);
}

class TempDirectory : public ::testing::Test {
  protected:
    TempDir base;
    ScopedEnv tmpdir{"TMPDIR", base.path().c_str()};
    const PathString expected = base / ("ZYT-" + std::to_string(::geteuid()));

    void expect_refused(int code) {
        try {
            temp_directory();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(temp_failure(code), e.what());
        }
    }
};

TEST_F(TempDirectory, IsCreatedPrivateAndReused) {
    EXPECT_EQ(expected, temp_directory());
    struct stat st;
    ASSERT_EQ(0, ::lstat(expected.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // An own folder that became readable by others is made private again.
    ::chmod(expected.c_str(), 0755);
    EXPECT_EQ(expected, temp_directory());
    EXPECT_EQ(0700u, (::stat(expected.c_str(), &st), st.st_mode & 0777));
}

TEST_F(TempDirectory, FallsBackToTmpWithoutTmpdir) {
    ScopedEnv none("TMPDIR", nullptr);
    EXPECT_EQ("/tmp/ZYT-" + std::to_string(::geteuid()), temp_directory());
}

// Anyone may create the usual name first. A link, a file or another user's
// folder there is never used; the run falls back to a name of its own instead
// of failing, and every run of this user falls back to the same one.
TEST_F(TempDirectory, FallsBackWhenTheNameIsTaken) {
    ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", nullptr);
    TempDir elsewhere;
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), expected.c_str()));
    EXPECT_EQ(expected + "-1", temp_directory());
    EXPECT_EQ(expected + "-1", temp_directory());
    // A file planted at the first fallback moves the run one further.
    ASSERT_EQ(0, ::rmdir((expected + "-1").c_str()));
    test::write_file(expected + "-1", "planted");
    const PathString chosen = temp_directory();
    EXPECT_EQ(expected + "-2", chosen);
    struct stat st;
    ASSERT_EQ(0, ::lstat(chosen.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // The planted link and file are left as they were.
    EXPECT_EQ(0, ::lstat(expected.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The owner check with another user id: every folder made here belongs to
// "someone else", as the squatter's folders would.
TEST_F(TempDirectory, ForeignFoldersEverywhereLeaveAFreshPrivateFolder) {
    const unsigned other = ::geteuid() + 1000;
    const PathString stem = base / ("ZYT-" + std::to_string(other));
    const PathString first = temp_directory_in(base.path(), "", other);
    EXPECT_EQ(0u, first.rfind(stem + "-", 0)) << first;
    for (int i = 1; i <= 9; ++i) EXPECT_NE(stem + "-" + std::to_string(i), first);
    struct stat st;
    ASSERT_EQ(0, ::lstat(first.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // Tried and refused: the usual name and all nine fallbacks.
    EXPECT_TRUE(std::filesystem::is_directory(stem));
    EXPECT_TRUE(std::filesystem::is_directory(stem + "-9"));
    EXPECT_NE(first, temp_directory_in(base.path(), "", other));
}

TEST_F(TempDirectory, PrefersTheUsersRuntimeFolderAsTheFirstFallback) {
    TempDir runtime;
    test::write_file(expected, "planted");
    const unsigned uid = ::geteuid();
    EXPECT_EQ(runtime / "ZYT", temp_directory_in(base.path(), runtime.path(), uid));
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
        EXPECT_EQ(runtime / "ZYT", temp_directory());
    }
    // A runtime folder that is not the user's own is passed over.
    const unsigned other = uid + 1000;
    const PathString stem = base / ("ZYT-" + std::to_string(other));
    const PathString chosen = temp_directory_in(base.path(), runtime.path(), other);
    EXPECT_EQ(0u, chosen.rfind(stem + "-", 0)) << chosen;
}

TEST_F(TempDirectory, FailsOnlyWhenNoFolderCanBeMade) {
    ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv missing("TMPDIR", (base / "missing").c_str());
    expect_refused(ENOENT);
}

TEST(TempFileName, CreatesDistinctEmptyFiles) {
    TempDir dir;
    std::set<PathString> seen;
    for (int i = 0; i < 20; ++i) {
        PathString name = temp_file_name(dir.path(), "upd");
        EXPECT_EQ(0, name.rfind(dir / "upd", 0)) << name;
        EXPECT_EQ(".tmp", name.substr(name.size() - 4));
        uint64_t size = 1;
        EXPECT_TRUE(get_file_info(name, &size, nullptr));
        EXPECT_EQ(0u, size);
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    try {
        temp_file_name(dir / "missing", "upd");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("GetTempFileName failed: (2) " + os_error_text(ENOENT), e.what());
    }
}

}  // namespace
}  // namespace orn
