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

}  // namespace

PathString temp_directory() {
    const uid_t uid = ::geteuid();
    PathString base = temp_base();
    PathString dir = (base == "/" ? base : base + "/") + "ZYT-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail_temp_path(errno);
    // Another user's folder (or a link to one) would let that user plant the
    // programs this process later runs from it.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) fail_temp_path(errno);
    if (S_ISLNK(st.st_mode)) throw os_runtime_error("GetTempPath failed", ELOOP);
    if (!S_ISDIR(st.st_mode)) throw os_runtime_error("GetTempPath failed", ENOTDIR);
    if (st.st_uid != uid) throw os_runtime_error("GetTempPath failed", EACCES);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) fail_temp_path(errno);
    return dir;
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
