// InstallTree on descriptors: openat with O_NOFOLLOW | O_DIRECTORY for each
// folder, the *at calls on the real parent for the leaf.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/executable_bits.h"
#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/install_tree_names.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

// O_PATH: walking needs no read permission on the folders, only search.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Files from this size on are announced as read front to back.
constexpr off_t kSequentialHint = 1 << 20;

using detail::checked_name;
using detail::split;
using detail::two_paths;

int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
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
        // Fill the whole request unless the file ends: a short count is the end,
        // and the caller's next call then costs no system call.
        auto p = static_cast<char*>(buffer);
        uint32_t done = 0;
        while (done < n && !ended_) {
            const ssize_t r = ::read(fd_.get(), p + done, n - done);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw FileReadError(path_, last_os_error());
            ended_ = r == 0;
            done += static_cast<uint32_t>(r);
        }
        return done;
    }

  private:
    UniqueFd fd_;
    PathString path_;
    bool ended_ = false;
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

// The folders of recent calls, as a few chains, each outermost first:
// levels[i] is the real folder named by the first i + 1 components of the
// chain's deepest folder. A walk in folder order then opens only the levels it
// has not seen, also when it goes back and forth between two trees.
//
// Why a cached handle is safe: each one was opened relative to its real
// parent with O_NOFOLLOW, so it designates a directory that was inside the
// installation, reached without a link. Using it resolves nothing by name
// above it, so a link planted later in place of that folder (or of any level
// above) is never followed while the handle is used. What can happen is that
// the folder is no longer at its name:
//  - removed (by anyone): it is empty for good, so every leaf operation in
//    it fails with ENOENT; such a failure through a cached handle drops the
//    chain and resolves the name again from the base, which then meets the
//    link and refuses it;
//  - renamed by someone else: the handle still reaches the same real folder
//    and its entries, wherever it now is. Moving a folder to another parent
//    takes write permission on the folder itself, so whoever did that could
//    change those entries anyway; nothing that was never inside is reached.
// Removing or moving a directory through this object drops the handles of it
// and below, so our own changes never leave a stale handle.
struct InstallTree::Handles {
    struct Level {
        std::string name;  // relative prefix, no trailing '/'
        UniqueFd fd;
    };
    // Levels outermost first, each inside the one before.
    struct Chain {
        std::vector<Level> levels;
        uint64_t used = 0;  // when it last served a call
    };
    // Callers alternate between a few trees (the downloads folder and the
    // installation, say): one chain for each keeps both open.
    static constexpr size_t kChains = 4;
    static_assert(kChains >= 2, "a move keeps the target's chain while it finds the source");

    PathString base_path;
    UniqueFd base;
    Chain chains[kChains];
    uint64_t calls = 0;

    void forget_folders() {
        for (Chain& c : chains) c.levels.clear();
    }
    // Drops every level that is `name` or inside it: that folder was removed
    // or moved, and its handles would reach it at its old place.
    void forget_within(std::string_view name);
};

// A real folder, or why there is none.
struct InstallTree::Parent {
    int fd = -1;  // borrowed from Handles
    int error = 0;
    std::string blocked;  // the prefix in the way, when error is ELOOP/ENOTDIR
    bool cached = false;  // reached through a handle kept from an earlier call
    // The folder itself was opened by this call, under a live handle: a name
    // missing in it is missing, with nothing stale to look for.
    bool opened_now = false;
    // The folder's own name and the folder it is in, to see whether it is
    // still there (borrowed from Handles; none for the base).
    int above = -1;
    const char* name = nullptr;
};

namespace {

// Opens the folder `name` in `at`, or says why not: the error, and the
// prefix `full` in `blocked` when something other than a real directory is
// there.
UniqueFd open_level(int at, const std::string& name, std::string_view full, int* error,
                    std::string* blocked) {
    const int fd = open_at(at, name.c_str(), kFolderFlags);
    if (fd >= 0) return UniqueFd(fd);
    *error = errno;
    // Nothing at the name: nothing to tell a link or a file from (a cold
    // install meets this once for every file).
    if (*error == ENOENT) return UniqueFd();
    if (const int code = not_a_folder(at, name.c_str())) {
        *error = code;
        blocked->assign(full);
    }
    return UniqueFd();
}

// Whether `dir` is `prefix` or inside it, component-wise.
bool within(std::string_view dir, std::string_view prefix) {
    return dir.starts_with(prefix) && (dir.size() == prefix.size() || dir[prefix.size()] == '/');
}

// Whether the lookup of folder `b` may reuse the chain folder `a` was found
// on: the levels of a chain all lie in its first one.
bool may_share_chain(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    return a.substr(0, a.find('/')) == b.substr(0, b.find('/'));
}

}  // namespace

void InstallTree::Handles::forget_within(std::string_view name) {
    for (Chain& c : chains) {
        auto& levels = c.levels;
        size_t keep = 0;
        while (keep < levels.size() && !within(levels[keep].name, name)) ++keep;
        levels.resize(keep);
    }
}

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
    ZYT_CHECK_SEQUENCE(owner_, "The installation tree");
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
    // The chain that already leads furthest towards `dir`; else the one
    // used least recently starts again.
    Handles::Chain* best = nullptr;
    size_t keep = 0;
    for (Handles::Chain& c : h_->chains) {
        size_t n = 0;
        while (n < c.levels.size() && within(dir, c.levels[n].name)) ++n;
        if (n > keep || (n == keep && (!best || c.used < best->used))) {
            best = &c;
            keep = n;
        }
    }
    best->used = ++h_->calls;
    auto& chain = best->levels;
    p.cached = keep > 0;
    // Level i of the chain as the folder of `q`: its handle, the folder it
    // is in and its own name.
    const auto point_at = [&](Parent& q, size_t i) {
        q.fd = chain[i].fd.get();
        q.above = i > 0 ? chain[i - 1].fd.get() : h_->base.get();
        const size_t slash = chain[i].name.rfind('/');
        q.name = chain[i].name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    };
    // A folder above the chain's last one: the deeper levels stay for later.
    if (keep == 0 || chain[keep - 1].name.size() != dir.size()) chain.resize(keep);
    while (keep == 0 || chain[keep - 1].name.size() < dir.size()) {
        const size_t begin = keep == 0 ? 0 : chain[keep - 1].name.size() + 1;
        const size_t end = std::min(dir.find('/', begin), dir.size());
        const int at = keep == 0 ? h_->base.get() : chain[keep - 1].fd.get();
        UniqueFd fd = open_level(at, std::string(dir.substr(begin, end - begin)),
                                 dir.substr(0, end), &p.error, &p.blocked);
        if (!fd) {
            // The folder it was looked for in may be a cached one that has
            // been removed since: the same test as for a missing file.
            Parent in;
            in.cached = p.cached;
            in.opened_now = p.opened_now;
            if (keep > 0) point_at(in, keep - 1);
            if (stale(in, p.error)) return parent(dir);
            return p;
        }
        chain.push_back({std::string(dir.substr(0, end)), std::move(fd)});
        ++keep;
        p.opened_now = true;
    }
    point_at(p, keep - 1);
    return p;
}

InstallTree::Parent InstallTree::fresh_parent(std::string_view dir) const {
    h_->forget_folders();
    return parent(dir);
}

bool InstallTree::stale(const Parent& p, int error) const {
    if (!p.cached || p.opened_now || error != ENOENT) return false;
    // Usually the name is simply not there: the folder still is. Two stats
    // cost less than opening the whole chain again.
    struct stat held, named;
    if (p.above >= 0 && ::fstat(p.fd, &held) == 0 &&
        ::fstatat(p.above, p.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return false;
    h_->forget_folders();
    return true;
}

void InstallTree::fail(const std::string& context, const Parent& p) const {
    if (!p.blocked.empty()) throw InTheWayError(context, p.error, p.blocked);
    throw OSError(context, p.error);
}

InstallTree::Entry InstallTree::stat(std::string_view rel) const {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    Entry entry;
    struct stat st;
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) {
            if (!p.blocked.empty()) {
                entry.kind = Kind::blocked;
                entry.blocked_at = p.blocked;
            }
            return entry;
        }
        // One call per file in the usual case: its success also shows the
        // cached folder is still there.
        if (::fstatat(p.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) break;
        if (!stale(p, errno)) return entry;
    }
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
    UniqueFd fd;
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) throw FileOpenError(path, p.error);
        // O_NONBLOCK: a FIFO in place of the file must not hang the open.
        fd.reset(open_at(p.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd) break;
        const int err = errno;
        if (!stale(p, err)) throw FileOpenError(path, err);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw FileOpenError(path, last_os_error());
    if (!S_ISREG(st.st_mode)) throw FileOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::fcntl(fd.get(), F_SETFL, 0);
    // Readers go front to back (hashing, copying): a larger read-ahead helps
    // files that are not cached. Small files gain nothing for the extra call.
    if (st.st_size >= kSequentialHint) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FdReader>(std::move(fd), path);
}

intptr_t InstallTree::create_handle(const std::string& name, const PathString& path) {
    const auto [dir, leaf] = split(name);
    // Each round removes what stands at the name; something put back there
    // at once, again and again, is given up on.
    for (int removed = 0;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) throw FileOpenError(path, p.error);
        // O_EXCL: a link at the name is never followed, a hard link to a file
        // elsewhere never truncated.
        const int fd =
            open_at(p.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        const int err = errno;
        if (stale(p, err)) continue;
        if (err != EEXIST || removed++ == 3) throw FileOpenError(path, err);
        if (::unlinkat(p.fd, leaf.c_str(), 0) != 0 && errno != ENOENT)
            throw FileOpenError(path, errno);
    }
}

bool InstallTree::link_or_copy(std::string_view from, std::string_view to, uint64_t size,
                               uint64_t filetime) {
    const std::string from_name = checked_name(from, false);
    const std::string to_name = checked_name(to, false);
    const auto [from_dir, from_leaf] = split(from_name);
    const auto [to_dir, to_leaf] = split(to_name);
    const PathString source_path = path_of(from_name);
    UniqueFd source;
    for (;;) {
        const Parent p = parent(from_dir);
        if (p.fd < 0) return false;
        source.reset(
            open_at(p.fd, from_leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (source) break;
        const int err = errno;
        if (stale(p, err)) continue;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) return false;
        throw FileOpenError(source_path, err);
    }
    struct stat st;
    if (::fstat(source.get(), &st) != 0) throw FileOpenError(source_path, last_os_error());
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size ||
        filetime_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)) !=
            filetime)
        return false;
    ::fcntl(source.get(), F_SETFL, 0);
    const std::string context =
        "Can't link " + path_utf8(source_path) + " to " + path_utf8(path_of(to_name));
    // The descriptor's own name in /proc links the file that was opened and
    // checked, whatever its name has become since; no privilege is needed.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", source.get());
    for (int removed = 0;;) {
        const Parent target = parent(to_dir);
        if (target.fd < 0) fail(context, target);
        if (::linkat(AT_FDCWD, self, target.fd, to_leaf.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int err = errno;
        if (stale(target, err)) continue;
        if (err == EEXIST && removed++ < 3) {
            if (::unlinkat(target.fd, to_leaf.c_str(), 0) != 0 && errno != ENOENT)
                throw OSError(context, errno);
            continue;
        }
        // No links on this file system or across these folders, or no /proc:
        // a copy from the same descriptor.
        if (err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOENT)
            break;
        throw OSError(context, err);
    }
    const PathString target_path = path_of(to_name);
    UniqueFd copy(static_cast<int>(create_handle(to_name, target_path)));
    int err = detail::copy_content(source.get(), copy.get());
    if (err == 0 && ::close(copy.release()) != 0) err = errno;
    if (err != 0) {
        // A partial copy must not pass for the file.
        copy.reset();
        remove_file(to_name);
        throw OSError("Can't copy " + path_utf8(source_path) + " to " + path_utf8(target_path),
                      err);
    }
    return true;
}

bool InstallTree::make_executable_if_program(std::string_view rel) {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const PathString path = path_of(name);
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) throw OSError("Can't open " + path_utf8(path), p.error);
        UniqueFd fd(detail::open_for_mode(p.fd, leaf.c_str()));
        if (fd) return detail::make_executable_if_program(fd.get(), path);
        const int err = errno;
        if (!stale(p, err)) throw OSError("Can't open " + path_utf8(path), err);
    }
}

void InstallTree::remove_file(std::string_view rel) {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't delete " + path_utf8(path_of(name));
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) {
            if (p.error == ENOENT) return;
            fail(context, p);
        }
        if (::unlinkat(p.fd, leaf.c_str(), 0) == 0) return;
        const int err = errno;
        if (stale(p, err)) continue;
        if (err == ENOENT) return;
        throw OSError(context, err);
    }
}

void InstallTree::remove_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) throw std::invalid_argument("The base directory is not removed here");
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't remove directory " + path_utf8(path_of(name));
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) fail(context, p);
        if (::unlinkat(p.fd, leaf.c_str(), AT_REMOVEDIR) == 0) break;
        const int err = errno;
        if (!stale(p, err)) throw OSError(context, err);
    }
    h_->forget_within(name);
}

void InstallTree::make_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) return;
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't create directory " + path_utf8(path_of(name));
    for (;;) {
        const Parent p = parent(dir);
        if (p.fd < 0) fail(context, p);
        if (::mkdirat(p.fd, leaf.c_str(), 0777) == 0) return;
        const int err = errno;
        if (stale(p, err)) continue;
        if (err != EEXIST) throw OSError(context, err);
        if (not_a_folder(p.fd, leaf.c_str()) != 0) throw InTheWayError(context, EEXIST, name);
        return;
    }
}

void InstallTree::move(std::string_view from, std::string_view to) {
    const std::string from_name = checked_name(from, false);
    const std::string to_name = checked_name(to, false);
    const std::string context = two_paths(path_of(from_name), path_of(to_name));
    const auto [from_dir, from_leaf] = split(from_name);
    const auto [to_dir, to_leaf] = split(to_name);
    // A second try when a folder kept from an earlier call may have gone.
    for (bool first = true;; first = false) {
        // The target folder first: the cache then keeps the source folder.
        const Parent target = parent(to_dir);
        if (target.fd < 0) fail(context, target);
        // The source's lookup may cut the chain the target's folder is on
        // when both start in the same folder: then a copy of its handle
        // outlives that. Other chains it leaves alone (the target's was used
        // last), and the base is never closed.
        UniqueFd target_copy;
        int target_fd = target.fd;
        if (may_share_chain(to_dir, from_dir)) {
            target_copy.reset(::fcntl(target.fd, F_DUPFD_CLOEXEC, 0));
            if (!target_copy) throw OSError(context, last_os_error());
            target_fd = target_copy.get();
        }
        Parent source = parent(from_dir);
        if (source.fd < 0) fail(context, source);
        const int err = rename_noreplace(source.fd, from_leaf.c_str(), target_fd, to_leaf.c_str());
        if (err == 0) break;
        // Either folder may be a stale one. Within this call the source may
        // reuse the target's folders: only those of earlier calls count.
        if (!first || err != ENOENT || !(source.cached || target.cached))
            throw OSError(context, err);
        h_->forget_folders();
    }
    // When a directory moved, handles of it or inside it would reach it at
    // its new place.
    h_->forget_within(from_name);
    h_->forget_within(to_name);
}

}  // namespace orn
