#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

TEST_F(TempDirectory, RefusesALinkAFileAndAForeignFolder) {
    TempDir elsewhere;
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), expected.c_str()));
    expect_refused(ELOOP);
    ::unlink(expected.c_str());

    test::write_file(expected, "planted");
    expect_refused(ENOTDIR);
    ::unlink(expected.c_str());

    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_EQ(0, ::mkdir(expected.c_str(), 0700));
    ASSERT_EQ(0, ::chown(expected.c_str(), 65534, 65534));
    expect_refused(EACCES);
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
