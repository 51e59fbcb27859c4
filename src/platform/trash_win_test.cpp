// The Recycle Bin on Windows. Under Wine the shell's Recycle Bin is the
// freedesktop.org trash of the Unix user's home; the tests take their
// entries out of it again.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <gtest/gtest.h>
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <string>

#include "platform/file_system.h"
#include "platform/trash.h"
#include "support/child_process_win.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

std::wstring environment(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Where Wine's shell puts recycled files: the freedesktop.org home trash,
// $XDG_DATA_HOME/Trash or ~/.local/share/Trash. Empty on Windows, which
// keeps a bin of its own per drive.
PathString wine_home_trash() {
    if (!test::running_under_wine()) return PathString();
    const std::wstring data = environment(L"XDG_DATA_HOME");
    if (!data.empty()) {
        using DosFileName = wchar_t*(CDECL*)(const char*);
        FARPROC proc =
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
        wchar_t* dos = proc ? reinterpret_cast<DosFileName>(reinterpret_cast<void*>(proc))(
                                  to_utf8(data).c_str())
                            : nullptr;
        if (!dos) return PathString();
        PathString trash = PathString(dos) + L"\\Trash";
        ::HeapFree(::GetProcessHeap(), 0, dos);
        return trash;
    }
    // Wine hands the Unix home over as an NT path.
    std::wstring home = environment(L"WINEHOMEDIR");
    if (home.rfind(L"\\??\\", 0) == 0) home.erase(0, 4);
    return home.empty() ? PathString() : home + L"\\.local\\share\\Trash";
}

// Names of this run only, so that entries of earlier runs in a shared trash
// cannot be mistaken for them.
std::string unique(const char* name) {
    return std::string(name) + " " + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64());
}

// Under Wine, takes this test's entry out of the home trash again.
void drop_from_wine_trash(const std::string& name) {
    const PathString trash = wine_home_trash();
    if (trash.empty()) return;
    PathString list = join_path(trash, to_native("files/" + name));
    list += L'\0';
    list += join_path(trash, to_native("info/" + name + ".trashinfo"));
    list += L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    ::SHFileOperationW(&op);
}

TEST(RecycleFileWin, MovesFilesAndFoldersOutOfPlace) {
    TempDir dir;
    const std::string file_name = unique("recycled file") + ".txt";
    const std::string folder_name = unique("recycled folder");
    dir.write("dir with space/" + file_name, "content");
    dir.write(folder_name + "/inner/file", "x");

    const PathString file = dir / ("dir with space/" + file_name);
    recycle_file(file);
    EXPECT_FALSE(path_exists(file));
    EXPECT_TRUE(dir.exists("dir with space"));
    drop_from_wine_trash(file_name);

    recycle_file(dir / folder_name);
    EXPECT_FALSE(dir.exists(folder_name));
    drop_from_wine_trash(folder_name);
}

// Wine's shell keeps the freedesktop.org trash, where the file must arrive
// whole, with the record of its old place beside it.
TEST(RecycleFileWin, UnderWineTheFileReachesTheHomeTrashWhole) {
    const PathString trash = wine_home_trash();
    if (trash.empty()) GTEST_SKIP() << "Windows keeps its Recycle Bin to itself";
    TempDir dir;
    const std::string name = unique("recycled") + ".txt";
    dir.write(name, "recycled content");
    recycle_file(dir / name);
    EXPECT_FALSE(dir.exists(name));
    EXPECT_EQ("recycled content", test::read_file(join_path(trash, to_native("files/" + name))));
    EXPECT_TRUE(is_regular_file(join_path(trash, to_native("info/" + name + ".trashinfo"))));
    drop_from_wine_trash(name);
}

TEST(RecycleFileWin, ARelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    const std::string name = unique("relative");
    dir.write(name, "x");
    wchar_t old[MAX_PATH];
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, old));
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
    recycle_file(to_native(name));
    ::SetCurrentDirectoryW(old);
    EXPECT_FALSE(dir.exists(name));
    drop_from_wine_trash(name);
}

TEST(RecycleFileWin, APathTooLongForTheShellFailsBeforeIt) {
    TempDir dir;
    const PathString path = join_path(dir.path(), PathString(300, L'a'));
    test::expect_os_error([&] { recycle_file(path); }, "Can't delete " + to_utf8(path),
                          ERROR_BUFFER_OVERFLOW);
}

TEST(RecycleFileWin, AMissingFileFails) {
    TempDir dir;
    const PathString path = join_path(dir.path(), PathString(L"missing"));
    try {
        recycle_file(path);
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_NE(0, e.code());
        const std::string start = "Can't delete " + to_utf8(path) + ": (";
        EXPECT_EQ(start, std::string(e.what()).substr(0, start.size()));
        EXPECT_NE(std::string::npos, std::string(e.what()).find(") SHFileOperation() failed"));
    }
}

}  // namespace
}  // namespace orn
