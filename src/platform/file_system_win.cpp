// Win32 file operations: queries, copy, move, replace, delete, directories.
#include <windows.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/long_path_win.h"
#include "platform/platform_setup.h"

namespace orn {

namespace detail {

PathString long_path(const PathString& path) {
    // CreateDirectoryW stops at 248 characters, the other calls at 260.
    constexpr size_t kShort = 240;
    if (path.size() < kShort || path.starts_with(L"\\\\?\\")) return path;
    const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return path;
    full.resize(got);
    if (full.starts_with(L"\\\\.\\")) return full;  // a device: leave it alone
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace detail

namespace {

using detail::long_path;

std::string two_paths(const char* verb, const PathString& a, const char* joint,
                      const PathString& b) {
    return std::string(verb) + path_utf8(a) + joint + path_utf8(b);
}

DWORD attributes_of(const PathString& path) {
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(long_path(path).c_str());
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// Flushes the file's data to the disk; 0 or the error code. Others may hold
// the file open for reading only: one who writes it makes this fail with a
// locked code, and a half-written file must not take a name anyway.
DWORD flush_file(const PathString& path) {
    const PathString os_path = long_path(path);
    auto open = [&] {
        return ::CreateFileW(os_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE h = open();
    DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    // A read-only file (a copy keeps the source's attributes) opens for
    // writing only once the attribute is off; it is put back after the flush.
    const DWORD attributes = err == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(os_path.c_str())
                                                        : INVALID_FILE_ATTRIBUTES;
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_READONLY) &&
                           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (read_only &&
        ::SetFileAttributesW(os_path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
        h = open();
        err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    if (h != INVALID_HANDLE_VALUE) {
        if (!::FlushFileBuffers(h)) err = ::GetLastError();
        ::CloseHandle(h);
    }
    if (read_only) ::SetFileAttributesW(os_path.c_str(), attributes);
    return err;
}

// CreateDirectoryW for one level; fine when a directory is already there.
DWORD make_one_directory(const PathString& path) {
    const PathString os_path = long_path(path);
    if (::CreateDirectoryW(os_path.c_str(), nullptr)) return 0;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return err;
    // A drive's root answers "access denied" rather than "exists".
    const DWORD attributes = ::GetFileAttributesW(os_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return err;  // a file stands where the directory should be
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

DWORD make_directories(PathString path) {
    // "C:\" keeps its separator: "C:" alone means the drive's current folder.
    while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == L':'))
        path.pop_back();
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    DWORD err = make_one_directory(path);
    if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) return err;
    const PathString parent = parent_path(path);
    if (parent.empty() || parent == path) return err;
    err = make_directories(parent);
    if (err != 0) return err;
    return make_one_directory(path);
}

}  // namespace

PathString current_directory() {
    std::vector<wchar_t> buffer(1024, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
        if (n == 0) return PathString();
        if (n < buffer.size()) return PathString(buffer.data(), n);
        // Too small: n is the size needed, terminator included.
        if (n > 32768) return PathString();
        buffer.assign(n, L'\0');
    }
}

PathString absolute_path(const PathString& path) {
    if (path.empty()) return current_directory();
    // GetFullPathNameW also takes drive-relative and rooted names as the
    // shell does; on failure the name stays as given.
    std::vector<wchar_t> buffer(1024, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(path.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
        if (n == 0 || n > 32768) return path;
        if (n < buffer.size()) return PathString(buffer.data(), n);
        buffer.assign(n, L'\0');
    }
}

bool path_exists(const PathString& path) {
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const PathString& path) {
    const DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_regular_file(const PathString& path) {
    const DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES &&
           !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool get_file_info(const PathString& path, uint64_t* size, uint64_t* filetime) {
    if (path.empty()) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    if (size) *size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (filetime)
        *filetime = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
    return true;
}

void copy_file(const PathString& from, const PathString& to) {
    // Unbuffered copies keep large files out of the cache; Windows before
    // Vista did not have the flag. Decided once per process.
    static const DWORD flags = LOBYTE(LOWORD(::GetVersion())) >= 6 ? COPY_FILE_NO_BUFFERING : 0;
    if (!::CopyFileExW(long_path(from).c_str(), long_path(to).c_str(), nullptr, nullptr, nullptr,
                       flags)) {
        const int code = int(::GetLastError());
        throw OSError(two_paths("Can't copy ", from, " to ", to), code);
    }
}

void hardlink_or_copy(const PathString& from, const PathString& to) {
    if (::CreateHardLinkW(long_path(to).c_str(), long_path(from).c_str(), nullptr)) return;
    copy_file(from, to);
}

void move_file(const PathString& from, const PathString& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail, and
    // without MOVEFILE_COPY_ALLOWED it never copies across volumes.
    if (::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return;
    const int code = int(::GetLastError());
    throw OSError(two_paths("Can't move ", from, " to ", to), code);
}

void replace_file(const PathString& from, const PathString& to) {
    auto fail = [&](DWORD err) {
        throw OSError(two_paths("Can't replace ", to, " with ", from), int(err));
    };
    // The new content must reach the disk before it takes the old name;
    // MOVEFILE_WRITE_THROUGH then returns only once the rename is on disk.
    if (const DWORD err = flush_file(from)) fail(err);
    if (!::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(::GetLastError());
}

namespace {

constexpr wchar_t kFreshSuffix[] = L".new";
constexpr size_t kUniqueChars = 6;
constexpr wchar_t kUniqueAlphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_unique_char(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// Removes what an earlier replace_with_copy of the same target left when it
// was killed between creating its new file and the rename; only names of
// exactly that pattern. Best effort: a leftover that stays does not stop the
// replacement. A second writer's new file removed here makes its copy or its
// rename fail cleanly (or wait: an open file is not deleted), so the target
// only ever takes a whole copy.
void remove_fresh_leftovers(const PathString& to) {
    const PathString dir = parent_path(to);
    const PathString target = base_name(to);
    const PathString pattern = to + kFreshSuffix + PathString(kUniqueChars, L'?');
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(long_path(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const PathString prefix = target + kFreshSuffix;
    do {
        const PathString name = found.cFileName;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // '?' also matches nothing at the end; the name must have all six.
        if (name.size() != prefix.size() + kUniqueChars ||
            ::CompareStringOrdinal(name.c_str(), int(prefix.size()), prefix.c_str(),
                                   int(prefix.size()), TRUE) != CSTR_EQUAL)
            continue;
        bool ok = true;
        for (size_t i = prefix.size(); i < name.size(); ++i) ok = ok && is_unique_char(name[i]);
        if (ok) ::DeleteFileW(long_path(join_path(dir, name)).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new empty file `<to>.newXXXXXX` beside `to`, made by this call alone.
PathString create_fresh_name(const PathString& from, const PathString& to) {
    static std::atomic<uint32_t> counter{0};
    std::mt19937 rng(::GetCurrentProcessId() ^ ::GetTickCount() ^ (counter++ * 2654435761u));
    std::uniform_int_distribution<size_t> pick(0, std::size(kUniqueAlphabet) - 2);
    for (int attempt = 0;; ++attempt) {
        PathString fresh = to + kFreshSuffix;
        for (size_t i = 0; i < kUniqueChars; ++i) fresh += kUniqueAlphabet[pick(rng)];
        HANDLE h = ::CreateFileW(long_path(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return fresh;
        }
        const DWORD err = ::GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100)
            throw OSError(two_paths("Can't copy ", from, " to ", to), int(err));
    }
}

}  // namespace

void replace_with_copy(const PathString& from, const PathString& to) {
    remove_fresh_leftovers(to);
    // A unique name in the target's own folder: the rename stays on one
    // volume, and two writers never share the new file.
    const PathString fresh = create_fresh_name(from, to);
    try {
        copy_file(from, fresh);
        replace_file(fresh, to);
    } catch (...) {
        ::DeleteFileW(long_path(fresh).c_str());
        throw;
    }
}

void delete_file(const PathString& path) {
    if (::DeleteFileW(long_path(path).c_str())) return;
    const DWORD code = ::GetLastError();
    // A missing folder means a missing file as well.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
    throw OSError("Can't delete " + path_utf8(path), int(code));
}

void create_directories(const PathString& path) {
    if (const DWORD err = make_directories(path))
        throw os_runtime_error("Can't create directory " + path_utf8(path), int(err));
}

void remove_directory(const PathString& path) {
    if (!::RemoveDirectoryW(long_path(path).c_str())) {
        const int code = int(::GetLastError());
        throw os_runtime_error("Can't remove directory " + path_utf8(path), code);
    }
}

}  // namespace orn
