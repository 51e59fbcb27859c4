// The version of an executable from its version resource (VERSIONINFO, made
// from the one project version by CMake).
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/platform_setup.h"
#include "platform/process.h"

namespace orn {

namespace {

// stamp_version searches the file for this value to find the start of a VS_FIXEDFILEINFO.
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;

}  // namespace

// The result 0 stands for no version: an empty path, a file without a version resource or a failed
// query.
uint64_t version_of_file(const PathString& path) {
    if (path.empty()) return 0;
    DWORD ignored = 0;
    const DWORD n = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (n == 0) return 0;
    std::vector<unsigned char> block(n);
    if (!GetFileVersionInfoW(path.c_str(), 0, n, block.data())) return 0;
    void* fixed = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(block.data(), "\\", &fixed, &size) || !fixed ||
        size < sizeof(VS_FIXEDFILEINFO))
        return 0;
    // Points into block, which has to stay alive until the version is read.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return static_cast<uint64_t>(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
}

uint64_t own_version() {
    return version_of_file(module_path());
}

bool stamp_version(const PathString& path, uint64_t version) {
    // Rewrites the fixed file information of the first version resource in
    // place (file and product version), as a resource compiler would have
    // written it for `version`.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The share mode is 0, so the open also fails while the file is open elsewhere for reading or
    // writing.
    if (file == INVALID_HANDLE_VALUE) return false;
    bool stamped = false;
    LARGE_INTEGER size;
    // Below 2 GiB the size fits the DWORD that ReadFile takes; an empty file is refused.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1ll << 31)) {
        std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
            got == bytes.size()) {
            // Steps by 4 because version data is aligned to 32 bits. With the sum in the
            // condition, a file shorter than the structure gets no round at all.
            for (size_t at = 0; at + sizeof(VS_FIXEDFILEINFO) <= bytes.size(); at += 4) {
                VS_FIXEDFILEINFO info;
                std::memcpy(&info, bytes.data() + at, sizeof info);
                if (info.dwSignature != kFixedInfoSignature || info.dwStrucVersion != 0x00010000)
                    continue;
                info.dwFileVersionMS = info.dwProductVersionMS = static_cast<DWORD>(version >> 32);
                info.dwFileVersionLS = info.dwProductVersionLS = static_cast<DWORD>(version);
                LARGE_INTEGER offset;
                offset.QuadPart = static_cast<LONGLONG>(at);
                DWORD put = 0;
                // ReadFile left the file pointer at the end. The bytes were read from offset 0, so
                // at is the file offset as well.
                stamped = SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) &&
                          WriteFile(file, &info, sizeof info, &put, nullptr) && put == sizeof info;
                break;
            }
        }
    }
    // CloseHandle comes first, so that the handle is closed even when nothing was stamped.
    return CloseHandle(file) && stamped;
}

}  // namespace orn
