/*
 * Compares free_disk_space with a direct statvfs call and with the shared probe, and checks that
 * the error for a missing folder names it.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "platform/free_space.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

TEST(FreeDiskSpace, AgreesWithTheFileSystemOfTheFolder) {
    test::TempDir dir;
    struct statvfs info {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &info), 0);
    const uint64_t expected = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    const uint64_t got = free_disk_space(to_native(dir.path()));
    // Other writers share the disk: a few MB either way is the same answer.
    const uint64_t slack = 64ull << 20;
    EXPECT_GT(got, 0u);
    EXPECT_LE(got, expected + slack);
    // The slack is added to `got` and not taken from `expected`: both are unsigned, and on a
    // nearly full disk the subtraction would wrap to a huge number.
    EXPECT_GE(got + slack, expected);
    const uint64_t probed = SystemFreeSpace::instance().available(to_native(dir.path()));
    EXPECT_LE(probed, got + slack);
    EXPECT_GE(probed + slack, got);
}

TEST(FreeDiskSpace, AMissingFolderIsAnErrorNamingIt) {
    test::TempDir dir;
    const std::string missing = dir.path() + "/no/such/folder";
    try {
        // The result is dropped because only the exception matters.
        free_disk_space(to_native(missing));
        FAIL() << "no error for " << missing;
    } catch (const OSError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace orn
