// minizip's file functions over UTF-16 paths: the open is CreateFileW, the
// rest is minizip's stdio on the descriptor made from the handle.
#include <fcntl.h>
#include <io.h>
#include <minizip/ioapi.h>
#include <windows.h>

#include <cstdio>

#include "platform/long_path_win.h"
#include "platform/path.h"
#include "platform/platform_setup.h"
#include "platform/zip_file_functions.h"

namespace orn {

namespace {

voidpf ZCALLBACK open_archive(voidpf opaque, const void* filename, int mode) {
    auto* error = static_cast<int*>(opaque);
    const bool create = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
    const bool write = create || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0;
    const PathString path = detail::long_path(static_cast<const wchar_t*>(filename));
    // No security attributes: the handle is not inherited by child processes.
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS ("access
    // denied").
    HANDLE h = ::CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = int(::GetLastError());
        return nullptr;
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (write ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        ::CloseHandle(h);
        return nullptr;
    }
    FILE* f = ::_fdopen(fd, create ? "wb" : write ? "r+b" : "rb");
    if (!f) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        ::_close(fd);  // closes the handle too
    }
    return f;
}

}  // namespace

namespace detail {

void archive_file_functions(zlib_filefunc64_def_s& funcs, int* open_error) {
    fill_fopen64_filefunc(&funcs);
    funcs.zopen64_file = open_archive;
    funcs.opaque = open_error;
}

}  // namespace detail

}  // namespace orn
