// POSIX file functions for minizip's writer: its stdio functions, with an
// open that passes the path's bytes to the OS untouched (a folder name need
// not be UTF-8), does not leak the descriptor into child processes, and
// records why it failed.
#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/zip_writer.h"

namespace orn {

namespace {

voidpf ZCALLBACK open_archive(voidpf opaque, const void* filename, int mode) {
    auto* error = static_cast<int*>(opaque);
    const bool create = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
    const int flags = create ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR;
    int fd;
    do {
        fd = ::open(static_cast<const char*>(filename), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, create ? "wb" : "r+b");
    if (!f) {
        *error = errno;
        ::close(fd);
    }
    return f;
}

}  // namespace

namespace detail {

void archive_write_functions(zlib_filefunc64_def_s& funcs, int* open_error) {
    fill_fopen64_filefunc(&funcs);
    funcs.zopen64_file = open_archive;
    funcs.opaque = open_error;
}

}  // namespace detail

}  // namespace orn
