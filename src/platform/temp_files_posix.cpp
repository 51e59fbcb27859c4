// POSIX temporary folder and temporary file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

PathString temp_base() {
    const char* dir = std::getenv("TMPDIR");
    PathString base = dir && dir[0] == '/' ? PathString(dir) : PathString("/tmp");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// Takes the code as a value, so that building the message cannot disturb it.
[[noreturn]] void fail_temp_path(int code) {
    throw os_runtime_error("GetTempPath failed", code);
}

// Creates `dir` (0700) when missing; 0 when it is then a folder, not a link,
// owned by `uid` and private, else the reason as an errno code. Another
// user's folder (or a link to one) would let that user plant the programs
// this process later runs from it.
int check_private_dir(const PathString& dir, uid_t uid) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != uid) return EACCES;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errno;
    return 0;
}

bool owned_folder(const PathString& dir, uid_t uid) {
    struct stat st;
    return dir.size() > 1 && dir[0] == '/' && ::lstat(dir.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

PathString temp_directory_in(const PathString& base, const PathString& runtime_dir, unsigned uid) {
    const PathString stem = (base == "/" ? base : base + "/") + "ZYT-" + std::to_string(uid);
    if (check_private_dir(stem, uid) == 0) return stem;
    if (owned_folder(runtime_dir, uid)) {
        const PathString dir = runtime_dir + "/ZYT";
        if (check_private_dir(dir, uid) == 0) return dir;
    }
    for (int i = 1; i <= 9; ++i) {
        const PathString dir = stem + "-" + std::to_string(i);
        if (check_private_dir(dir, uid) == 0) return dir;
    }
    // Made here, now, with mode 0700: nobody else can own it.
    PathString fresh = stem + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) fail_temp_path(errno);
    return fresh;
}

PathString temp_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    PathString runtime_dir = runtime ? PathString(runtime) : PathString();
    while (runtime_dir.size() > 1 && runtime_dir.back() == '/') runtime_dir.pop_back();
    return temp_directory_in(temp_base(), runtime_dir, ::geteuid());
}

PathString temp_file_name(const PathString& dir, const PathString& prefix) {
    PathString pattern = join_path(dir, prefix + "XXXXXX.tmp");
    UniqueFd fd(::mkostemps(pattern.data(), 4, O_CLOEXEC));
    if (!fd) {
        const int code = errno;
        throw os_runtime_error("GetTempFileName failed", code);
    }
    return pattern;
}

}  // namespace orn
