// What only Windows shows: junctions and symbolic links planted in the
// installation, names that Windows would read as more than one component,
// and names compared without regard to case.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/platform_setup.h"
#include "platform/streams.h"
#include "support/child_process_win.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using Kind = InstallTree::Kind;

// The mount-point form of the reparse data (documented for
// FSCTL_SET_REPARSE_POINT); the SDK keeps the struct in a driver header.
struct MountPointData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t names[1024];
};

bool is_link(const PathString& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Wine has no FSCTL_SET_REPARSE_POINT, but shows a Unix symbolic link to a
// folder as a directory reparse point: the same thing in the way. Wine starts
// Unix programs with CreateProcessW, so ln makes one.
DWORD make_unix_folder_link(const PathString& link, const PathString& target) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return ERROR_NOT_SUPPORTED;
    std::wstring command = L"/bin/ln -s";
    for (const PathString* p : {&target, &link}) {
        char* name = unix_name(p->c_str());
        if (!name) return ERROR_PATH_NOT_FOUND;
        command += L" " + to_native(name);
        ::HeapFree(::GetProcessHeap(), 0, name);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &si, &pi))
        return ::GetLastError();
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // The handle of a Unix process does not tell its end: wait for the link.
    for (int i = 0; i < 500; ++i) {
        const DWORD a = ::GetFileAttributesW(link.c_str());
        if (a != INVALID_FILE_ATTRIBUTES)
            return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : ERROR_NOT_A_REPARSE_POINT;
        ::Sleep(10);
    }
    return ERROR_TIMEOUT;
}

// Makes `link` a junction to the folder `target`; the system's error code,
// or 0.
DWORD make_junction(const PathString& link, const PathString& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
    const std::wstring substitute = L"\\??\\" + target;
    MountPointData data{};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substitute_offset = 0;
    data.substitute_length = WORD(substitute.size() * sizeof(wchar_t));
    data.print_offset = WORD(data.substitute_length + sizeof(wchar_t));
    data.print_length = WORD(target.size() * sizeof(wchar_t));
    std::memcpy(data.names, substitute.c_str(), data.substitute_length);
    std::memcpy(reinterpret_cast<char*>(data.names) + data.print_offset, target.c_str(),
                data.print_length);
    data.data_length = WORD(8 + data.print_offset + data.print_length + sizeof(wchar_t));
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    DWORD returned = 0;
    if (h != INVALID_HANDLE_VALUE &&
        !::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &data, 8 + data.data_length, nullptr, 0,
                           &returned, nullptr))
        err = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (err != 0) ::RemoveDirectoryW(link.c_str());
    if (err == ERROR_NOT_SUPPORTED && test::running_under_wine())
        return make_unix_folder_link(link, target);
    return err;
}

// A symbolic link to a file; without the privilege Windows wants developer
// mode for it.
DWORD make_file_link(const PathString& link, const PathString& target) {
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    DWORD err = 0;
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged) &&
        !::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0))
        err = ::GetLastError();
    // Wine 8 reports success without making anything.
    if (err == 0 && !is_link(link)) err = ERROR_NOT_SUPPORTED;
    return err;
}

// Whether `op` throws E.
template <typename E>
bool throws(const std::function<void()>& op) {
    try {
        op();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// A junction inside the installation leading to a folder outside: nothing
// the tree does reaches the outside folder through it.
TEST(InstallTreeWin, AJunctionOnTheWayIsBlockedAndNeverFollowed) {
    test::TempDir dir, outside;
    outside.write("secret.txt", "outside");
    std::filesystem::create_directories(dir / "a");
    if (const DWORD err = make_junction(dir / "a/j", outside.path()))
        GTEST_SKIP() << "no junction can be made here (error " << err << ")";
    ASSERT_TRUE(is_link(dir / "a/j"));
    ASSERT_TRUE(std::filesystem::exists(dir / "a/j/secret.txt")) << "the junction does not lead";
    InstallTree tree(dir.path());

    EXPECT_EQ(tree.stat("a/j").kind, Kind::link);
    for (const char* name : {"a/j/secret.txt", "a/j/x/y"}) {
        const InstallTree::Entry e = tree.stat(name);
        EXPECT_EQ(e.kind, Kind::blocked) << name;
        EXPECT_EQ(e.blocked_at, "a/j") << name;
    }
    EXPECT_EQ(tree.in_the_way("a/j/sub/"), "a/j");
    EXPECT_EQ(tree.in_the_way("a/j"), "a/j");

    struct Case {
        const char* name;
        std::function<void()> op;
    } refused[] = {
        {"remove a file inside", [&] { tree.remove_file("a/j/secret.txt"); }},
        {"make a folder inside", [&] { tree.make_dirs("a/j/sub/"); }},
        {"move a file out", [&] { tree.move("a/j/secret.txt", "stolen.txt"); }},
        {"move a file in", [&] { tree.move("a/j", "a/j/x"); }},
    };
    for (const Case& c : refused) {
        std::string prefix;
        try {
            c.op();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const InTheWayError& e) {
            prefix = e.prefix();
        }
        EXPECT_EQ(prefix, "a/j") << c.name;
    }
    EXPECT_TRUE(throws<FileOpenError>([&] { tree.open_read("a/j/secret.txt"); }));
    EXPECT_TRUE(throws<OSError>([&] { tree.open_read("a/j"); }));
    // remove_dir leaves a link alone; remove_file removes the link itself.
    EXPECT_TRUE(throws<OSError>([&] { tree.remove_dir("a/j"); }));
    EXPECT_TRUE(is_link(dir / "a/j"));
    EXPECT_EQ(outside.read("secret.txt"), "outside");
    EXPECT_FALSE(dir.exists("stolen.txt"));

    // The link moves as itself, into a backup folder say. Wine renames the
    // target of a Unix link instead and does not remove the link; Windows
    // acts on the junction.
    if (test::running_under_wine()) return;
    tree.make_dirs("_backup.000/a/");
    tree.move("a/j", "_backup.000/a/j");
    EXPECT_TRUE(is_link(dir / "_backup.000/a/j"));
    EXPECT_EQ(tree.stat("a/j").kind, Kind::absent);
    tree.remove_file("_backup.000/a/j");
    EXPECT_EQ(tree.stat("_backup.000/a/j").kind, Kind::absent);
    EXPECT_EQ(outside.read("secret.txt"), "outside");
}

TEST(InstallTreeWin, AFileLinkIsStatedRemovedAndMovedAsItself) {
    test::TempDir dir, outside;
    outside.write("target.txt", "outside");
    dir.write("a/keep", "k");
    if (const DWORD err = make_file_link(dir / "a/l.txt", outside / "target.txt"))
        GTEST_SKIP() << "no symbolic link can be made here (error " << err << ")";
    InstallTree tree(dir.path());
    EXPECT_EQ(tree.stat("a/l.txt").kind, Kind::link);
    EXPECT_TRUE(throws<FileOpenError>([&] { tree.open_read("a/l.txt"); }));
    tree.move("a/l.txt", "a/m.txt");
    EXPECT_TRUE(is_link(dir / "a/m.txt"));
    tree.remove_file("a/m.txt");
    EXPECT_EQ(tree.stat("a/m.txt").kind, Kind::absent);
    EXPECT_EQ(outside.read("target.txt"), "outside");
}

// A backslash, a colon or a wildcard would make one name several components,
// a drive or a stream: refused like "..".
TEST(InstallTreeWin, RefusesNamesWindowsWouldSplitOrRedirect) {
    test::TempDir dir;
    dir.write("a/b", "x");
    InstallTree tree(dir.path());
    for (const char* name : {"a\\..\\..\\x", "a\\b", "c:x", "a/b:stream", "a/*", "a/b?"}) {
        EXPECT_THROW(tree.stat(name), std::invalid_argument) << name;
        EXPECT_THROW(tree.remove_file(name), std::invalid_argument) << name;
        EXPECT_THROW(tree.move("a/b", name), std::invalid_argument) << name;
        EXPECT_THROW(tree.make_dirs(name), std::invalid_argument) << name;
    }
    EXPECT_EQ(dir.read("a/b"), "x");
}

TEST(InstallTreeWin, NamesMatchWhateverTheirCaseAndCaseOnlyRenamesWork) {
    test::TempDir dir;
    dir.write("Data/File.txt", "twelve bytes");
    InstallTree tree(dir.path());
    const InstallTree::Entry e = tree.stat("DATA/file.TXT");
    EXPECT_EQ(e.kind, Kind::file);
    EXPECT_EQ(e.size, 12u);
    EXPECT_EQ(tree.stat("data").kind, Kind::directory);
    tree.make_dirs("data/sub/");  // the existing folder, spelt otherwise
    EXPECT_TRUE(is_directory(dir / "Data/sub"));
    // The same file under another spelling is taken: a move onto it fails.
    dir.write("Data/other.txt", "o");
    EXPECT_THROW(tree.move("data/other.txt", "DATA/FILE.TXT"), OSError);
    EXPECT_EQ(dir.read("Data/File.txt"), "twelve bytes");

    tree.move("data/file.txt", "data/FILE.txt");
    // Wine keeps the old spelling on a case-only rename; Windows takes the new one.
    if (!test::running_under_wine()) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "Data"))
            names.push_back(entry.path().filename().string());
        EXPECT_NE(std::find(names.begin(), names.end(), "FILE.txt"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "File.txt"), names.end());
    }
    EXPECT_EQ(dir.read("Data/File.txt"), "twelve bytes");
    tree.remove_file("DATA/file.txt");
    EXPECT_EQ(tree.stat("Data/FILE.txt").kind, Kind::absent);
}

// Deep installations: every operation works beyond MAX_PATH.
TEST(InstallTreeWin, WorksBeyondMaxPath) {
    test::TempDir dir;
    std::string deep;
    for (int i = 0; i < 8; ++i) deep += (i ? "/" : "") + std::string(40, char('a' + i));
    InstallTree tree(dir.path());
    tree.make_dirs(deep + "/");
    ASSERT_GT(tree.path_of(deep).size(), 300u);
    {
        FileWriter w(tree.path_of(deep + "/f.txt"), FileWriter::create);
        w.write("deep", 4);
        ASSERT_TRUE(w.close());
    }
    EXPECT_EQ(tree.stat(deep + "/f.txt").kind, Kind::file);
    EXPECT_EQ(tree.stat(deep + "/f.txt").size, 4u);
    {
        auto reader = tree.open_read(deep + "/f.txt");
        char buffer[8];
        EXPECT_EQ(reader->read(buffer, sizeof buffer), 4u);
    }
    tree.move(deep + "/f.txt", deep + "/g.txt");
    EXPECT_EQ(tree.stat(deep + "/g.txt").kind, Kind::file);
    tree.remove_file(deep + "/g.txt");
    EXPECT_EQ(tree.stat(deep + "/g.txt").kind, Kind::absent);
    for (std::string level = deep; !level.empty();) {
        tree.remove_dir(level);
        const size_t slash = level.rfind('/');
        level.resize(slash == std::string::npos ? 0 : slash);
    }
    EXPECT_EQ(tree.stat(std::string(40, 'a')).kind, Kind::absent);
}

// Windows keeps an open file at its name: a file the tree reads can be
// neither removed nor moved meanwhile, with an error the callers retry.
TEST(InstallTreeWin, AFileBeingReadIsLockedAgainstMoveAndDelete) {
    test::TempDir dir;
    dir.write("a/f.txt", "f");
    InstallTree tree(dir.path());
    auto reader = tree.open_read("a/f.txt");
    for (const std::function<void()>& op : std::vector<std::function<void()>>{
             [&] { tree.remove_file("a/f.txt"); }, [&] { tree.move("a/f.txt", "a/g.txt"); }}) {
        try {
            op();
            ADD_FAILURE() << "a file being read was changed";
        } catch (const OSError& e) {
            EXPECT_TRUE(e.is_locked()) << e.what();
        }
    }
    char c = 0;
    EXPECT_EQ(reader->read(&c, 1), 1u);
    EXPECT_EQ(c, 'f');
}

}  // namespace
}  // namespace orn
