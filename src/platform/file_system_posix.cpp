// POSIX file operations: queries, copy, move, replace, delete, directories.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

bool stat_path(const PathString& path, struct stat* st) {
    return !path.empty() && ::stat(path.c_str(), st) == 0;
}

std::string two_paths(const char* verb, const PathString& a, const char* joint,
                      const PathString& b) {
    return std::string(verb) + path_utf8(a) + joint + path_utf8(b);
}

UniqueFd open_fd(const PathString& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

int fsync_directory_of(const PathString& path) {
    PathString dir = parent_path(path);
    if (dir.empty()) dir = ".";
    UniqueFd fd = open_fd(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return errno;
    // Some file systems cannot sync a directory; the rename is then as durable
    // as they can make it.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// mkdir for one level; fine when a directory is already there.
int make_one_directory(const PathString& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err != EEXIST) return err;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return EEXIST;  // a file stands where the directory should be
}

int make_directories(PathString path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return ENOENT;
    int err = make_one_directory(path);
    if (err != ENOENT) return err;
    PathString parent = parent_path(path);
    if (parent.empty() || parent == path) return err;
    err = make_directories(parent);
    if (err != 0) return err;
    return make_one_directory(path);
}

}  // namespace

PathString current_directory() {
    std::vector<char> buffer(1024);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return PathString();
        buffer.resize(buffer.size() * 2);
    }
    return PathString(buffer.data());
}

PathString absolute_path(const PathString& path) {
    if (!path.empty() && path[0] == '/') return path;
    return join_path(current_directory(), path);
}

bool path_exists(const PathString& path) {
    struct stat st;
    return stat_path(path, &st);
}

bool is_directory(const PathString& path) {
    struct stat st;
    return stat_path(path, &st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const PathString& path) {
    struct stat st;
    return stat_path(path, &st) && S_ISREG(st.st_mode);
}

bool get_file_info(const PathString& path, uint64_t* size, uint64_t* filetime) {
    struct stat st;
    if (!stat_path(path, &st)) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    if (filetime)
        *filetime =
            filetime_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    return true;
}

void copy_file(const PathString& from, const PathString& to) {
    auto fail = [&](int err) { throw OSError(two_paths("Can't copy ", from, " to ", to), err); };
    UniqueFd in = open_fd(from, O_RDONLY);
    if (!in) fail(errno);
    struct stat src;
    if (::fstat(in.get(), &src) != 0) fail(errno);
    if (S_ISDIR(src.st_mode)) fail(EISDIR);
    // Truncating the target would destroy the source when both are one file.
    struct stat dst;
    if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        fail(EINVAL);
    const mode_t mode = src.st_mode & 07777;
    UniqueFd out = open_fd(to, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!out) fail(errno);
    int err = detail::copy_content(in.get(), out.get());
    // An existing target keeps its old mode through O_CREAT; give it the source's.
    if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
    if (err == 0 && ::close(out.release()) != 0) err = errno;
    if (err != 0) {
        // A half-written copy must not pass for the real file.
        out.reset();
        ::unlink(to.c_str());
        fail(err);
    }
}

void hardlink_or_copy(const PathString& from, const PathString& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return;
    copy_file(from, to);
}

namespace detail {

int copy_content(int in, int out) {
    // A reflink shares the blocks and costs nothing where the file system has it.
    if (::ioctl(out, FICLONE, in) == 0) return 0;
    uint64_t done = 0;
    bool kernel_copy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) {
                done += static_cast<uint64_t>(n);
                continue;
            }
            // Files whose size the kernel does not know (procfs) give 0 at once.
            if (n == 0 && done > 0) return 0;
            if (n < 0 && errno == EINTR) continue;
            // Unsupported here (another file system, old kernel, special file):
            // continue with plain reads from the current offsets.
            if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                errno != EOPNOTSUPP && errno != EPERM)
                return errno;
            kernel_copy = false;
            buffer.resize(1 << 17);
        }
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buffer.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
    }
}

void move_file_by_link(const PathString& from, const PathString& to) {
    // The tree's way, on paths of the working directory.
    const int err = move_at_by_link(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    if (err != 0) throw OSError(two_paths("Can't move ", from, " to ", to), err);
}

}  // namespace detail

void move_file(const PathString& from, const PathString& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    // EINVAL/ENOSYS: this file system or kernel has no RENAME_NOREPLACE.
    if (err == EINVAL || err == ENOSYS) return detail::move_file_by_link(from, to);
    throw OSError(two_paths("Can't move ", from, " to ", to), err);
}

void replace_file(const PathString& from, const PathString& to) {
    auto fail = [&](int err) {
        throw OSError(two_paths("Can't replace ", to, " with ", from), err);
    };
    {
        UniqueFd fd = open_fd(from, O_RDONLY);
        if (!fd) fail(errno);
        // The new content must reach the disk before it takes the old name.
        if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(errno);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) fail(errno);
    if (int err = fsync_directory_of(to)) fail(err);
}

namespace {

constexpr char kFreshSuffix[] = ".new";
constexpr size_t kUniqueChars = 6;  // mkostemp's XXXXXX

// mkostemp fills its six places from these characters only.
bool is_unique_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_fresh_name_of(const std::string& name, const std::string& target) {
    const std::string prefix = target + kFreshSuffix;
    if (name.size() != prefix.size() + kUniqueChars || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!is_unique_char(name[i])) return false;
    return true;
}

// Removes what an earlier replace_with_copy of the same target left when it
// was killed between mkostemp and the rename; only names of exactly that
// pattern. Best effort: a leftover that stays does not stop the replacement.
// Safe against a second writer of the same target at the same moment (the
// callers normally hold the installation's run lock, but even without it):
// removing its new file makes its copy recreate the name or its rename fail
// cleanly, so the target only ever takes a whole copy by rename.
void remove_fresh_leftovers(const PathString& to) {
    PathString dir = parent_path(to);
    if (dir.empty()) dir = ".";
    const std::string target = path_utf8(base_name(to));
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (is_fresh_name_of(entry->d_name, target))
            ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
}

}  // namespace

void replace_with_copy(const PathString& from, const PathString& to) {
    remove_fresh_leftovers(to);
    // A unique name in the target's own folder: the rename stays on one file
    // system, and two writers never share the new file.
    PathString fresh = to + kFreshSuffix + PathString(kUniqueChars, 'X');
    {
        UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
        if (!fd) throw OSError(two_paths("Can't copy ", from, " to ", to), errno);
    }
    try {
        copy_file(from, fresh);
        replace_file(fresh, to);
    } catch (...) {
        ::unlink(fresh.c_str());
        throw;
    }
}

void delete_file(const PathString& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    const int code = errno;
    throw OSError("Can't delete " + path_utf8(path), code);
}

void create_directories(const PathString& path) {
    if (int err = make_directories(path))
        throw os_runtime_error("Can't create directory " + path_utf8(path), err);
}

void remove_directory(const PathString& path) {
    if (::rmdir(path.c_str()) != 0) {
        const int code = errno;
        throw os_runtime_error("Can't remove directory " + path_utf8(path), code);
    }
}

}  // namespace orn
