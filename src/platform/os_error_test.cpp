#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orn {
namespace {

TEST(OsError, MessagesHaveOneForm) {
    EXPECT_EQ("ctx: (-1) File not found", format_os_error("ctx", -1, "File not found"));
    EXPECT_EQ("x: (-9223372036854775808) t", format_os_error("x", INT64_MIN, "t"));

    const OSError from_system("Can't delete /a b", ENOENT);
    EXPECT_EQ(ENOENT, from_system.code());
    EXPECT_EQ("Can't delete /a b: (" + std::to_string(ENOENT) + ") " + std::strerror(ENOENT),
              from_system.what());

    const FileOpenError member("data/files.json", -103, "Bad ZIP file");
    EXPECT_STREQ("data/files.json: (-103) Bad ZIP file", member.what());

    const std::runtime_error plain = os_runtime_error("GetTempPath failed", EACCES);
    EXPECT_EQ("GetTempPath failed: (" + std::to_string(EACCES) + ") " + os_error_text(EACCES),
              plain.what());
}

TEST(OsError, TextOfAnUnknownCodeIsQuestionMarkError) {
    EXPECT_EQ("? Error", os_error_text(987654));
    EXPECT_EQ("? Error", os_error_text(-5));
    EXPECT_EQ(std::strerror(EACCES), os_error_text(EACCES));
}

TEST(OsError, LockedMeansInUseOrRefused) {
    struct Case {
        int code;
        bool locked;
    };
    const Case cases[] = {
        {EACCES, true},  {EPERM, true},   {EBUSY, true}, {ETXTBSY, true}, {ENOENT, false},
        {EEXIST, false}, {ENOSPC, false}, {0, false},    {-105, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.locked, OSError("x", c.code).is_locked()) << c.code;
}

// Handlers rely on the class tree: a FileReadError handler also takes open
// failures, and a plain runtime error is not an OSError.
TEST(OsError, ClassTreeDecidesWhichHandlerCatches) {
    auto caught_as_read_error = [](auto thrown) {
        try {
            throw thrown;
        } catch (const FileReadError&) {
            return true;
        } catch (const OSError&) {
            return false;
        }
    };
    EXPECT_TRUE(caught_as_read_error(FileOpenError("p", ENOENT, "t")));
    EXPECT_TRUE(caught_as_read_error(FileReadError("p", EIO, "t")));
    EXPECT_FALSE(caught_as_read_error(FileWriteError("p", ENOSPC, "t")));
    EXPECT_FALSE(caught_as_read_error(OSError("p", EIO)));

    try {
        throw os_runtime_error("Can't remove directory d", ENOTEMPTY);
    } catch (const OSError&) {
        ADD_FAILURE() << "a plain runtime error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(0, std::string(e.what()).rfind("Can't remove directory d: (", 0));
    }
}

}  // namespace
}  // namespace orn
