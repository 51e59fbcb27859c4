// Windows temporary folder and temporary file names.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/os_error.h"
#include "platform/temp_files.h"

namespace orn {

namespace {

// The program's own folder under the user's temporary directory.
constexpr wchar_t kFolderName[] = L"ZYT";

[[noreturn]] void fail_temp_path(DWORD code) {
    throw os_runtime_error("GetTempPath failed", static_cast<int>(code));
}

PathString user_temp_path() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = ::GetTempPathW(DWORD(buffer.size()), buffer.data());
        if (n == 0) fail_temp_path(::GetLastError());
        if (n < buffer.size()) return PathString(buffer.data(), n);
        // Too small: n is the size needed, terminator included.
        buffer.resize(n + 1);
    }
}

// splitmix64: spreads a counter over the whole range, so names drawn one
// after the other share no prefix.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t next_name_seed() {
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return mix(static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{::GetCurrentProcessId()} << 40) ^
               counter.fetch_add(1));
}

}  // namespace

PathString temp_directory() {
    const PathString dir = join_path(user_temp_path(), PathString(kFolderName));
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) fail_temp_path(code);
    }
    // A file in the way, or a link to some other folder, is not ours to use:
    // this process later runs programs it downloaded there.
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail_temp_path(::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) fail_temp_path(ERROR_DIRECTORY);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) fail_temp_path(ERROR_CANT_ACCESS_FILE);
    return dir;
}

PathString temp_file_name(const PathString& dir, const PathString& prefix) {
    // Six characters of our own rather than GetTempFileNameW, which keeps only
    // three of the prefix and runs out after 65535 names.
    static constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t seed = next_name_seed();
        PathString name = prefix;
        for (int i = 0; i < 6; ++i, seed /= 36) name += kDigits[seed % 36];
        name += L".tmp";
        const PathString path = join_path(dir, name);
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return path;
        }
        code = ::GetLastError();
        // Taken, or a name still being deleted: draw another.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS &&
            code != ERROR_ACCESS_DENIED)
            break;
    }
    throw os_runtime_error("GetTempFileName failed", static_cast<int>(code));
}

}  // namespace orn
