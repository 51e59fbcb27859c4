#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base_directory.h"
#include "platform/file_system.h"

namespace orn {

BaseDirectory::BaseDirectory(const PathString& path)
    : path_(path), handle_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

BaseDirectory::~BaseDirectory() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool BaseDirectory::file_info(std::string_view relative, uint64_t* size, uint64_t* filetime) const {
    if (relative.empty()) return false;
    if (handle_ < 0) return get_file_info(join_path(path_, to_native(relative)), size, filetime);
    // A NUL inside the name would silently shorten it.
    const std::string name(relative);
    if (name.find('\0') != std::string::npos) return false;
    struct stat st;
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, 0) != 0) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    if (filetime)
        *filetime =
            filetime_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    return true;
}

}  // namespace orn
