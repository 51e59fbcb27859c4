// File-system tests that hold on every OS; the ones that need POSIX calls
// or errno values are in file_system_posix_test.cpp.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

TEST(FileTime, ConvertsUnixTimeExactly) {
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t ticks;
    };
    const Case cases[] = {
        {0, 0, 116444736000000000ull},  // 1970-01-01
        {-11644473600, 0, 0},           // 1601-01-01
        {1700000000, 123456700, 133444736001234567ull},
        {1, 999999900, 116444736019999999ull},
        {-1, 999999900, 116444735999999999ull},  // just before 1970
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ticks, filetime_from_unix(c.seconds, c.nanoseconds)) << c.seconds;
        int64_t s = 0;
        uint32_t ns = 0;
        filetime_to_unix(c.ticks, &s, &ns);
        EXPECT_EQ(c.seconds, s);
        EXPECT_EQ(c.nanoseconds, ns);
    }
    EXPECT_EQ(0u, filetime_from_unix(-11644473601, 0)) << "before 1601 clamps";
    EXPECT_EQ(UINT64_MAX, filetime_from_unix(INT64_MAX - 11644473600, 0)) << "far future clamps";
    EXPECT_EQ(UINT64_MAX, filetime_from_unix(1844674407370 - 11644473600 + 1, 0));
}

TEST(Directories, CreateAllLevelsAndAcceptExisting) {
    TempDir dir;
    create_directories(dir / "a/b/c");
    EXPECT_TRUE(is_directory(dir / "a/b/c"));
    create_directories(dir / "a/b/c");
    create_directories(dir / "a/b/");
    dir.write("file", "x");
    for (const std::string rel : {"file/sub", "file"}) {
        try {
            create_directories(dir / rel);
            ADD_FAILURE() << rel;
        } catch (const OSError&) {
            ADD_FAILURE() << "a plain runtime error is expected";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(0, std::string(e.what()).rfind(
                             "Can't create directory " + path_utf8(dir / rel) + ": (", 0))
                << e.what();
        }
    }
}

}  // namespace
}  // namespace orn

namespace orn {
namespace {

// The installer backs up what is in the way only when the move says the
// name is taken, so that answer must be recognised on every platform.
TEST(MoveFile, ATakenNameIsReportedAsSuchAndLeftAlone) {
    TempDir dir;
    dir.write("new", "new");
    dir.write("old", "old");
    try {
        move_file(dir / "new", dir / "old");
        FAIL() << "moved onto an existing file";
    } catch (const OSError& e) {
        EXPECT_TRUE(e.already_exists()) << e.what();
        EXPECT_FALSE(e.is_locked()) << e.what();
    }
    EXPECT_EQ("old", dir.read("old"));
    EXPECT_EQ("new", dir.read("new"));
}

}  // namespace
}  // namespace orn
