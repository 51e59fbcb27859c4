// recycle_file on POSIX: the freedesktop.org Trash (home trash, or the
// .Trash/$uid or .Trash-$uid folder at the top of another file system).
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/file_system.h"
#include "platform/trash.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

struct TrashError {
    int code;
};

[[noreturn]] void fail(int code) {
    throw TrashError{code};
}

std::string home_trash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    std::string dir;
    if (home && home[0] == '/') {
        dir = home;
    } else {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
            fail(ENOENT);
        dir = found->pw_dir;
    }
    return dir + "/.local/share/Trash";
}

void make_private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
}

void make_trash_dirs(const std::string& trash) {
    // The home trash may sit several missing levels down (~/.local/share);
    // the levels above it are ordinary folders.
    for (size_t slash = trash.find('/', 1); slash != std::string::npos;
         slash = trash.find('/', slash + 1)) {
        std::string level = trash.substr(0, slash);
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) fail(errno);
    }
    make_private_dir(trash);
    make_private_dir(trash + "/files");
    make_private_dir(trash + "/info");
}

// Absolute form of `path` without touching the disk.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = current_directory();
    if (cwd.empty()) fail(errno ? errno : ENOENT);
    return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

// The top directory of the file system holding `dir` (a directory).
std::string mount_top(std::string dir, dev_t dev) {
    for (;;) {
        std::string up = parent_path(dir);
        while (up.size() > 1 && up.back() == '/') up.pop_back();
        if (up.empty() || up == dir) return dir;
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) return dir;
        dir = up;
    }
}

std::string encode_path(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string info_text(const std::string& recorded_path) {
    char date[32] = "";
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encode_path(recorded_path) + "\nDeletionDate=" + date + "\n";
}

// Reserves a free name in trash/info with O_EXCL, writes the info file and
// moves the file in. Returns 0, or the errno of the move for the caller to
// judge (EXDEV: another file system).
int move_into(const std::string& trash, const std::string& full, const std::string& recorded) {
    const std::string name = base_name(full);
    const std::string text = info_text(recorded);
    for (unsigned n = 1; n < 100000; ++n) {
        std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
        std::string info = trash + "/info/" + candidate + ".trashinfo";
        UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            fail(errno);
        }
        std::string target = trash + "/files/" + candidate;
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {  // stale entry without its info
            fd.reset();
            ::unlink(info.c_str());
            continue;
        }
        bool written =
            ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        int err = written ? 0 : (errno ? errno : EIO);
        if (::close(fd.release()) != 0 && err == 0) err = errno;
        if (err == 0 && ::rename(full.c_str(), target.c_str()) == 0) return 0;
        if (err == 0) err = errno;
        ::unlink(info.c_str());
        return err;
    }
    fail(EEXIST);
}

// Trash folder on the file system whose top is `top`: .Trash/$uid when an
// administrator prepared a sticky .Trash, else .Trash-$uid.
std::string top_trash(const std::string& top) {
    const std::string uid = std::to_string(::geteuid());
    const std::string base = top == "/" ? "" : top;
    struct stat st;
    std::string shared = base + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        std::string mine = shared + "/" + uid;
        if (::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) {
            if (::lstat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
                return mine;
        }
    }
    std::string own = base + "/.Trash-" + uid;
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
    if (::lstat(own.c_str(), &st) != 0) fail(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) fail(EACCES);
    return own;
}

void trash(const std::string& path) {
    std::string full = absolute(path);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    // Refuse before anything is touched, as the shell would for a path it
    // cannot represent.
    if (full.size() >= PATH_MAX) fail(ENAMETOOLONG);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) fail(errno);

    const std::string home = home_trash();
    make_trash_dirs(home);
    int err = move_into(home, full, full);
    if (err == 0) return;
    if (err != EXDEV) fail(err);

    std::string dir = parent_path(full);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string top = mount_top(dir.empty() ? "/" : dir, st.st_dev);
    const std::string other = top_trash(top);
    make_private_dir(other + "/files");
    make_private_dir(other + "/info");
    std::string relative = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
    err = move_into(other, full, relative);
    if (err != 0) fail(err);
}

}  // namespace

void recycle_file(const PathString& path) {
    try {
        trash(path);
    } catch (const TrashError& e) {
        throw OSError("Can't delete " + path_utf8(path), e.code);
    }
}

}  // namespace orn
