// FileReader, FileWriter and read_file_prefix on POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/file_system.h"
#include "platform/file_writer_faults.h"
#include "platform/streams.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

// A single read()/write() moves at most this much; larger requests loop.
constexpr uint64_t kMaxIo = 1u << 30;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Fills the whole request unless the file ends, so that callers can take a
// short count as the end of the data.
uint32_t read_filling(int fd, void* buffer, uint32_t n, const PathString& path) {
    auto p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, std::min<uint64_t>(n - done, kMaxIo));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw FileReadError(path, last_os_error());
        }
        if (r == 0) break;
        done += uint32_t(r);
    }
    return done;
}

// Reads an open descriptor it does not own.
class DescriptorReader : public Reader {
  public:
    DescriptorReader(int fd, const PathString& path) : fd_(fd), path_(path) {}
    uint32_t read(void* buffer, uint32_t n) override { return read_filling(fd_, buffer, n, path_); }

  private:
    int fd_;
    const PathString& path_;
};

std::atomic<detail::FileCloseCall> g_close_call{nullptr};

// 0 or the errno of a close that lost data. EINTR still releases the
// descriptor on Linux and says nothing about the data.
int close_descriptor(int fd) {
    if (detail::FileCloseCall call = g_close_call.load()) return call(fd);
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

// Undoes a writer's bytes in the file `mine`, provided `path` still names it
// (the name may since have been given to another file, or be a device): cut
// back to `keep` bytes, or removed.
void discard_file(const PathString& path, const struct stat& mine, bool remove, uint64_t keep) {
    struct stat named;
    if (!S_ISREG(mine.st_mode) || ::stat(path.c_str(), &named) != 0 ||
        named.st_dev != mine.st_dev || named.st_ino != mine.st_ino)
        return;
    if (remove) {
        ::unlink(path.c_str());
    } else if (::truncate(path.c_str(), off_t(keep)) != 0) {
        // Nothing more can be done; the caller reports or ignores the loss.
    }
}

}  // namespace

namespace detail {

void set_file_close_call(FileCloseCall call) {
    g_close_call.store(call);
}

}  // namespace detail

FileReader::FileReader(const PathString& path) : handle_(-1), path_(path) {
    int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOpenError(path_, last_os_error());
    // A directory opens fine on POSIX but can never be read as a file.
    struct stat st;
    int code = ::fstat(fd, &st) != 0 ? last_os_error() : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (code != 0) {
        ::close(fd);
        throw FileOpenError(path_, code);
    }
    handle_ = fd;
}

FileReader::~FileReader() {
    if (handle_ >= 0) ::close(int(handle_));
}

uint32_t FileReader::read(void* buffer, uint32_t n) {
    return read_filling(int(handle_), buffer, n, path_);
}

std::string read_file_prefix(const PathString& path, uint64_t limit) {
    // Opened without waiting: a FIFO would otherwise block here until some
    // writer came along. Only a regular file is read; a device could stream
    // without end.
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw FileOpenError(path, last_os_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw FileOpenError(path, last_os_error());
    if (S_ISDIR(st.st_mode)) throw FileOpenError(path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileOpenError(path_utf8(path), EINVAL, "Not a regular file");
    DescriptorReader reader(fd.get(), path);
    return read_all(reader, limit);
}

FileWriter::FileWriter(const PathString& path, unsigned mode)
    : handle_(-1), path_(path), mode_(mode) {
    int fd;
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    const int guard = (mode & no_link) ? O_NOFOLLOW | O_NONBLOCK : 0;
    if (mode & append) {
        // Tell an existing file from one we create, so that discarding never
        // removes what was there before.
        for (int attempt = 1;; ++attempt) {
            fd = open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | guard);
            if (fd >= 0 || errno != ENOENT) break;
            fd = open_retrying(path.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | guard, 0644);
            if (fd >= 0) {
                created_ = true;
                break;
            }
            if (errno != EEXIST) break;
            // The name exists yet cannot be opened: created by someone else
            // just now (try again), or a symbolic link to nowhere, which
            // would keep us here for ever.
            if (attempt == 3) {
                errno = ENOENT;
                break;
            }
        }
    } else {
        fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | guard, 0644);
    }
    if (fd < 0) throw FileOpenError(path_, last_os_error());
    if (mode & no_link) {
        // Only a regular file; writes then block as usual.
        struct stat st;
        int code = ::fstat(fd, &st) != 0 ? last_os_error() : S_ISREG(st.st_mode) ? 0 : EINVAL;
        if (code == 0 && ::fcntl(fd, F_SETFL, (mode & append) ? O_APPEND : 0) != 0)
            code = last_os_error();
        if (code != 0) {
            ::close(fd);
            throw FileOpenError(path_, code);
        }
    }
    if (mode & append) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            int code = last_os_error();
            ::close(fd);
            throw FileOpenError(path_, code);
        }
        initial_size_ = size_ = uint64_t(end);
    }
    handle_ = fd;
}

FileWriter::FileWriter(intptr_t handle, PathString path)
    : handle_(handle), path_(std::move(path)), mode_(create) {}

FileWriter::~FileWriter() {
    if (handle_ < 0) return;
    const int fd = int(handle_);
    struct stat mine;
    const bool known = ::fstat(fd, &mine) == 0;
    ::close(fd);
    if (known) discard_file(path_, mine, !(mode_ & append) || created_, initial_size_);
}

void FileWriter::write(const void* data, uint64_t n) {
    if (handle_ < 0) return;
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t r = ::write(int(handle_), p, std::min(n, kMaxIo));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw FileWriteError(path_, last_os_error());
        }
        // No progress and no error: the device is full.
        if (r == 0) throw FileWriteError(path_, ENOSPC);
        size_ += uint64_t(r);
        p += r;
        n -= uint64_t(r);
    }
}

bool FileWriter::close() {
    if (handle_ < 0) return false;
    const int fd = int(handle_);
    handle_ = -1;
    struct stat mine;
    const bool known = ::fstat(fd, &mine) == 0;
    // A failing close can mean lost data (e.g. on network file systems). The
    // writer then reports failure, so the file must not pass for complete:
    // it is discarded as an unclosed writer's is.
    if (const int code = close_descriptor(fd)) {
        if (known) discard_file(path_, mine, !(mode_ & append) || created_, initial_size_);
        throw FileWriteError(path_, code);
    }
    // The last write set it; closing does not touch it.
    if (known)
        filetime_ =
            filetime_from_unix(mine.st_mtim.tv_sec, static_cast<uint32_t>(mine.st_mtim.tv_nsec));
    return true;
}

}  // namespace orn
