/*
 * Checks the form of error messages, the text found for a code, the classing of codes as locked or
 * already existing, and which handler catches which exception. Error numbers differ between
 * Windows and POSIX, so the tables for codes are picked at compile time, while the form "subject:
 * (code) text" is expected to be the same on both.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orn {
namespace {

#if defined(ZYT_WINDOWS)
constexpr int kNotFound = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int kNotFound = ENOENT;
#endif

TEST(OsError, MessagesHaveOneForm) {
    EXPECT_EQ("ctx: (-1) File not found", format_os_error("ctx", -1, "File not found"));
    // INT64_MIN would not survive a narrowing to int, so this pins the code as 64 bits wide, sign
    // included.
    EXPECT_EQ("x: (-9223372036854775808) t", format_os_error("x", INT64_MIN, "t"));

    // No text is given here, so the message must end in what os_error_text says of the code.
    const OSError from_system("Can't delete /a b", kNotFound);
    EXPECT_EQ(kNotFound, from_system.code());
    EXPECT_EQ("Can't delete /a b: (" + std::to_string(kNotFound) + ") " + os_error_text(kNotFound),
              from_system.what());

    const FileOpenError member("data/files.json", -103, "Bad ZIP file");
    EXPECT_STREQ("data/files.json: (-103) Bad ZIP file", member.what());

    const std::runtime_error plain = os_runtime_error("GetTempPath failed", kNotFound);
    EXPECT_EQ("GetTempPath failed: (" + std::to_string(kNotFound) + ") " + os_error_text(kNotFound),
              plain.what());
}

TEST(OsError, TextOfAnUnknownCodeIsQuestionMarkError) {
    // For 987654 glibc answers "Unknown error 987654"; os_error_text compares the first 13
    // characters and gives its own fixed text instead.
    EXPECT_EQ("? Error", os_error_text(987654));
    EXPECT_EQ("? Error", os_error_text(-5));
#if defined(ZYT_WINDOWS)
    // The system's own text, trailing line break included.
    const std::string text = os_error_text(kNotFound);
    EXPECT_NE("? Error", text);
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
#else
    EXPECT_EQ(std::strerror(EACCES), os_error_text(EACCES));
#endif
}

TEST(OsError, LockedMeansInUseOrRefusedAndTakenMeansTheNameExists) {
    struct Case {
        int code;
        bool locked;
        bool taken;
    };
    const Case cases[] = {
#if defined(ZYT_WINDOWS)
        // Access denied, sharing violation; file exists, already exists.
        {5, true, false},
        {32, true, false},
        {80, false, true},
        {183, false, true},
        {2, false, false},
        {3, false, false},
        {112, false, false},
        {0, false, false},
#else
        {EACCES, true, false},
        {EPERM, true, false},
        {EBUSY, true, false},
        {ETXTBSY, true, false},
        {ENOENT, false, false},
        {EEXIST, false, true},
        {ENOSPC, false, false},
        {0, false, false},
#endif
        {-105, false, false},
    };
    // Success (0) and the negative code are in the table because they must count as neither locked
    // nor taken.
    for (const Case& c : cases) {
        EXPECT_EQ(c.locked, OSError("x", c.code).is_locked()) << c.code;
        EXPECT_EQ(c.taken, OSError("x", c.code).already_exists()) << c.code;
    }
}

// Handlers rely on the class tree: a FileReadError handler also takes open
// failures, and a plain runtime error is not an OSError.
TEST(OsError, ClassTreeDecidesWhichHandlerCatches) {
    // The auto parameter keeps the exact type of the argument, so the throw does not slice it to a
    // base class. FileReadError has to be tried first, since handlers are matched in order and the
    // OSError one would take it too.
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
        // This handler stands before the std::runtime_error one, so an OSError would land here
        // even if both handlers matched.
        ADD_FAILURE() << "a plain runtime error";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(0, std::string(e.what()).rfind("Can't remove directory d: (", 0));
    }
}

}  // namespace
}  // namespace orn
