// InstallTree on descriptors: openat with O_NOFOLLOW | O_DIRECTORY for each
// folder, the *at calls on the real parent for the leaf.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

// O_PATH: walking needs no read permission on the folders, only search.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `rel` without its trailing '/' (directories only), checked component by
// component.
std::string checked_name(std::string_view rel, bool directory) {
    std::string name(rel);
    if (directory && !name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() && directory) return name;
    bool ok = !name.empty() && name.find('\0') == std::string::npos;
    for (size_t start = 0; ok && start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = std::string_view(name).substr(start, end - start);
        ok = !part.empty() && part != "." && part != "..";
        start = end + 1;
    }
    if (!ok) throw std::invalid_argument("Not a relative name inside the installation: " + name);
    return name;
}

// Folder and leaf of a checked name.
std::pair<std::string_view, std::string> split(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), std::string(name)};
    return {name.substr(0, slash), std::string(name.substr(slash + 1))};
}

int open_at(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Something exists at `dir`/`name` and is not a real directory: ELOOP for a
// link, ENOTDIR for the rest. 0 when it is a directory or cannot be seen.
int not_a_folder(int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return 0;
    return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
}

std::string two_paths(const PathString& a, const PathString& b) {
    return "Can't move " + path_utf8(a) + " to " + path_utf8(b);
}

int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // EINVAL/ENOSYS: this file system or kernel has no RENAME_NOREPLACE.
    if (err == EINVAL || err == ENOSYS) return detail::move_at_by_link(from_dir, from, to_dir, to);
    return err;
}

// Reads a descriptor opened by open_read.
class FdReader : public Reader {
  public:
    FdReader(UniqueFd fd, PathString path) : fd_(std::move(fd)), path_(std::move(path)) {}
    uint32_t read(void* buffer, uint32_t n) override {
        // Fill the whole request unless the file ends: a short count is the end.
        auto p = static_cast<char*>(buffer);
        uint32_t done = 0;
        while (done < n) {
            const ssize_t r = ::read(fd_.get(), p + done, n - done);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw FileReadError(path_, last_os_error());
            if (r == 0) break;
            done += static_cast<uint32_t>(r);
        }
        return done;
    }

  private:
    UniqueFd fd_;
    PathString path_;
};

}  // namespace

namespace detail {

int move_at_by_link(int from_dir, const char* from, int to_dir, const char* to) {
    // Without AT_SYMLINK_FOLLOW a link is linked as itself.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) == 0) return 0;
        const int err = errno;
        ::unlinkat(to_dir, to, 0);
        return err;
    }
    const int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return err;
    struct stat st;
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(from_dir, from, to_dir, to) != 0) return errno;
    return 0;
}

}  // namespace detail

InTheWayError::InTheWayError(const std::string& context, int code, std::string prefix)
    : OSError(context, code), prefix_(std::move(prefix)) {}

struct InstallTree::Handles {
    PathString base_path;
    UniqueFd base;
    std::string folder_name;
    UniqueFd folder;

    void forget_folder() {
        folder.reset();
        folder_name.clear();
    }
};

// A real folder, or why there is none.
struct InstallTree::Parent {
    int fd = -1;  // borrowed from Handles
    int error = 0;
    std::string blocked;  // the prefix in the way, when error is ELOOP/ENOTDIR
};

namespace {

// Opens `rest` ('/'-separated, non-empty) below `start` one folder at a time.
// `done` is the relative name of `start`, for the prefix of a folder in the
// way.
UniqueFd walk(int start, std::string_view done, std::string_view rest, int* error,
              std::string* blocked) {
    UniqueFd current;
    int at = start;
    for (size_t begin = 0; begin < rest.size();) {
        const size_t end = std::min(rest.find('/', begin), rest.size());
        const std::string name(rest.substr(begin, end - begin));
        const int fd = open_at(at, name.c_str(), kFolderFlags);
        if (fd < 0) {
            *error = errno;
            if (const int code = not_a_folder(at, name.c_str())) {
                *error = code;
                *blocked = std::string(done) + (done.empty() ? "" : "/") +
                           std::string(rest.substr(0, end));
            }
            return UniqueFd();
        }
        current.reset(fd);
        at = fd;
        begin = end + 1;
    }
    return current;
}

}  // namespace

InstallTree::InstallTree(const PathString& base) : h_(std::make_unique<Handles>()) {
    h_->base_path = base;
    h_->base.reset(open_at(AT_FDCWD, base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

InstallTree::~InstallTree() = default;

const PathString& InstallTree::base() const noexcept {
    return h_->base_path;
}

PathString InstallTree::path_of(std::string_view rel) const {
    return join_path(h_->base_path, to_native(rel));
}

InstallTree::Parent InstallTree::parent(std::string_view dir) const {
    Parent p;
    if (!h_->base) {
        h_->base.reset(open_at(AT_FDCWD, h_->base_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!h_->base) {
            p.error = errno;
            return p;
        }
    }
    if (dir.empty()) {
        p.fd = h_->base.get();
        return p;
    }
    // A cached folder that was removed since (by anyone) would make every
    // name in it look absent, even where a link has taken its place.
    struct stat st;
    if (h_->folder && (::fstat(h_->folder.get(), &st) != 0 || st.st_nlink == 0))
        h_->forget_folder();
    if (h_->folder && dir == h_->folder_name) {
        p.fd = h_->folder.get();
        return p;
    }
    // Folder order: the next folder is often inside the previous one.
    const std::string& cached = h_->folder_name;
    const bool inside = h_->folder && dir.size() > cached.size() && dir.starts_with(cached) &&
                        dir[cached.size()] == '/';
    UniqueFd opened =
        inside ? walk(h_->folder.get(), cached, dir.substr(cached.size() + 1), &p.error, &p.blocked)
               : walk(h_->base.get(), "", dir, &p.error, &p.blocked);
    if (!opened) return p;
    h_->folder = std::move(opened);
    h_->folder_name.assign(dir);
    p.fd = h_->folder.get();
    return p;
}

void InstallTree::fail(const std::string& context, const Parent& p) const {
    if (!p.blocked.empty()) throw InTheWayError(context, p.error, p.blocked);
    throw OSError(context, p.error);
}

InstallTree::Entry InstallTree::stat(std::string_view rel) const {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    Entry entry;
    const Parent p = parent(dir);
    if (p.fd < 0) {
        if (!p.blocked.empty()) {
            entry.kind = Kind::blocked;
            entry.blocked_at = p.blocked;
        }
        return entry;
    }
    struct stat st;
    if (::fstatat(p.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    entry.kind = S_ISREG(st.st_mode)   ? Kind::file
                 : S_ISDIR(st.st_mode) ? Kind::directory
                 : S_ISLNK(st.st_mode) ? Kind::link
                                       : Kind::other;
    if (entry.kind == Kind::file) entry.size = static_cast<uint64_t>(st.st_size);
    entry.filetime =
        filetime_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    return entry;
}

std::string InstallTree::in_the_way(std::string_view rel_dir) const {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) return std::string();
    // Opening the whole chain also caches it for the files that follow.
    return parent(name).blocked;
}

std::unique_ptr<Reader> InstallTree::open_read(std::string_view rel) const {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const PathString path = path_of(name);
    const Parent p = parent(dir);
    if (p.fd < 0) throw FileOpenError(path, p.error);
    // O_NONBLOCK: a FIFO in place of the file must not hang the open.
    UniqueFd fd(open_at(p.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw FileOpenError(path, last_os_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw FileOpenError(path, last_os_error());
    if (!S_ISREG(st.st_mode)) throw FileOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::fcntl(fd.get(), F_SETFL, 0);
    return std::make_unique<FdReader>(std::move(fd), path);
}

void InstallTree::remove_file(std::string_view rel) {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const Parent p = parent(dir);
    const std::string context = "Can't delete " + path_utf8(path_of(name));
    if (p.fd < 0) {
        if (p.error == ENOENT) return;
        fail(context, p);
    }
    if (::unlinkat(p.fd, leaf.c_str(), 0) == 0 || errno == ENOENT) return;
    throw OSError(context, last_os_error());
}

void InstallTree::remove_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) throw std::invalid_argument("The base directory is not removed here");
    const auto [dir, leaf] = split(name);
    const Parent p = parent(dir);
    const std::string context = "Can't remove directory " + path_utf8(path_of(name));
    if (p.fd < 0) fail(context, p);
    if (::unlinkat(p.fd, leaf.c_str(), AT_REMOVEDIR) != 0) throw OSError(context, last_os_error());
    // The cached folder may have been this one or inside it.
    h_->forget_folder();
}

void InstallTree::make_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) return;
    const auto [dir, leaf] = split(name);
    const Parent p = parent(dir);
    const std::string context = "Can't create directory " + path_utf8(path_of(name));
    if (p.fd < 0) fail(context, p);
    if (::mkdirat(p.fd, leaf.c_str(), 0777) == 0) return;
    const int err = errno;
    if (err != EEXIST) throw OSError(context, err);
    if (not_a_folder(p.fd, leaf.c_str()) != 0) throw InTheWayError(context, EEXIST, name);
}

void InstallTree::make_dirs(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    for (size_t end = 0; end < name.size();) {
        end = std::min(name.find('/', end + 1), name.size());
        make_dir(std::string_view(name).substr(0, end));
    }
}

void InstallTree::move(std::string_view from, std::string_view to) {
    const std::string from_name = checked_name(from, false);
    const std::string to_name = checked_name(to, false);
    const std::string context = two_paths(path_of(from_name), path_of(to_name));
    const auto [from_dir, from_leaf] = split(from_name);
    const auto [to_dir, to_leaf] = split(to_name);
    // The target folder first: the cache then keeps the source folder.
    Parent target = parent(to_dir);
    if (target.fd < 0) fail(context, target);
    UniqueFd target_fd(::fcntl(target.fd, F_DUPFD_CLOEXEC, 0));
    if (!target_fd) throw OSError(context, last_os_error());
    const Parent source = parent(from_dir);
    if (source.fd < 0) fail(context, source);
    const int err =
        rename_noreplace(source.fd, from_leaf.c_str(), target_fd.get(), to_leaf.c_str());
    if (err != 0) throw OSError(context, err);
    // A moved directory may have been the cached folder or one of its parents.
    h_->forget_folder();
}

}  // namespace orn
