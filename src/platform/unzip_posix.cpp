// POSIX file functions for minizip: its stdio functions, with an open that
// does not leak the descriptor into child processes and that records why it
// failed.
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unzip.h"

namespace orn {

namespace {

voidpf ZCALLBACK open_archive(voidpf opaque, const void* filename, int mode) {
    auto* error = static_cast<int*>(opaque);
    int fd;
    do {
        fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    const int code = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (code != 0) {
        *error = code;
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        *error = errno;
        ::close(fd);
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
