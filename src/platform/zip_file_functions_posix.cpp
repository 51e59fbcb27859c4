/*
 * Builds minizip's function table from its stdio defaults and swaps in an open made of open, fstat
 * and fdopen. The caller's int travels as the table's opaque pointer, so it must outlive every
 * open made through the table.
 */
#include <fcntl.h>
#include <minizip/ioapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/zip_file_functions.h"

namespace orn {

namespace {

voidpf ZCALLBACK open_archive(voidpf opaque, const void* filename, int mode) {
    auto* error = static_cast<int*>(opaque);
    const bool create = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
    const bool write = create || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0;
    const int flags = create ? O_WRONLY | O_CREAT | O_TRUNC : write ? O_RDWR : O_RDONLY;
    int fd;
    do {
        fd = ::open(static_cast<const char*>(filename), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    // A read-only open of a directory succeeds, so the type is checked here; a failing fstat
    // reports its own errno.
    const int code = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (code != 0) {
        *error = code;
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, create ? "wb" : write ? "r+b" : "rb");
    if (!f) {
        *error = errno;
        ::close(fd);
    }
    return f;
}

}  // namespace

namespace detail {

void archive_file_functions(zlib_filefunc64_def_s& funcs, int* open_error) {
    // This fills the whole table, so it has to come before the two fields replaced below.
    fill_fopen64_filefunc(&funcs);
    funcs.zopen64_file = open_archive;
    funcs.opaque = open_error;
}

}  // namespace detail

}  // namespace orn
