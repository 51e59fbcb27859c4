// The temporary folder and temporary names on Windows.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"
#include "platform/temp_files.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

// GetTempPathW reads TMP first; the test points it at a folder of its own.
class ScopedTmp {
  public:
    explicit ScopedTmp(const PathString& value) {
        wchar_t old[32768];
        const DWORD n = ::GetEnvironmentVariableW(L"TMP", old, 32768);
        // A result of 0 means there is no value to keep, and one of 32768 or more means it did not
        // fit; old_ then stays empty.
        if (n > 0 && n < 32768) old_ = std::wstring(old, n);
        ::SetEnvironmentVariableW(L"TMP", value.c_str());
    }
    // Passing null deletes the variable, which is how a TMP that was not set before is restored.
    ~ScopedTmp() { ::SetEnvironmentVariableW(L"TMP", old_ ? old_->c_str() : nullptr); }
    ScopedTmp(const ScopedTmp&) = delete;
    ScopedTmp& operator=(const ScopedTmp&) = delete;

  private:
    std::optional<std::wstring> old_;
};

// Builds the expected message in the form "context: (code) text", with the system's text for that
// code.
std::string failure(const char* context, int code) {
    return std::string(context) + ": (" + std::to_string(code) + ") " + os_error_text(code);
}

TEST(TempDirectoryWin, IsTheProgramsFolderUnderTheUsersTemp) {
    TempDir base;
    // Declared after base, so TMP is restored before the folder it points to goes away.
    ScopedTmp tmp(base.path());
    const PathString expected = join_path(base.path(), PathString(L"ZYT"));
    EXPECT_EQ(expected, temp_directory());
    EXPECT_TRUE(is_directory(expected));
    // Reused as it is, with what it holds.
    test::write_file(join_path(expected, PathString(L"kept")), "x");
    // The second call finds the folder present, which temp_directory() accepts as success.
    EXPECT_EQ(expected, temp_directory());
    EXPECT_TRUE(path_exists(join_path(expected, PathString(L"kept"))));
}

TEST(TempDirectoryWin, RefusesAFileInTheWay) {
    TempDir base;
    ScopedTmp tmp(base.path());
    test::write_file(join_path(base.path(), PathString(L"ZYT")), "planted");
    try {
        temp_directory();
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // Creation reports only that the name exists; the attribute check that follows finds no
        // directory and gives this code.
        EXPECT_EQ(failure("GetTempPath failed", ERROR_DIRECTORY), e.what());
    }
}

TEST(TempFileNameWin, CreatesDistinctEmptyFilesWithTheWholePrefix) {
    TempDir dir;
    std::set<PathString> seen;
    // The second prefix is longer than the three characters GetTempFileNameW would keep, so a
    // shortened one would show.
    for (const wchar_t* prefix : {L"upd", L"zipdb_"}) {
        const PathString start = join_path(dir.path(), PathString(prefix));
        for (int i = 0; i < 50; ++i) {
            const PathString name = temp_file_name(dir.path(), prefix);
            // Ten more characters: six drawn digits and the four of ".tmp".
            ASSERT_EQ(start.size() + 10, name.size()) << name;
            EXPECT_EQ(0u, name.rfind(start, 0)) << name;
            EXPECT_EQ(L".tmp", name.substr(name.size() - 4));
            // Starts at 1 so that the 0 expected below must come from get_file_info().
            uint64_t size = 1;
            EXPECT_TRUE(get_file_info(name, &size, nullptr));
            EXPECT_EQ(0u, size);
            // Case-insensitive names: distinct means distinct ignoring case.
            PathString folded = name;
            ::CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
            // Insertion fails on a repeat. The set spans both prefixes, so all 100 names must
            // differ.
            EXPECT_TRUE(seen.insert(folded).second) << name;
        }
    }
}

TEST(TempFileNameWin, AMissingFolderFails) {
    TempDir dir;
    try {
        temp_file_name(join_path(dir.path(), PathString(L"missing")), L"upd");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // This code is not among those that make temp_file_name() draw another name, so it gives
        // up at the first attempt and reports it.
        EXPECT_EQ(failure("GetTempFileName failed", ERROR_PATH_NOT_FOUND), e.what());
    }
}

}  // namespace
}  // namespace orn
