/*
 * Answers queries with fstatat relative to an open folder. file_info() splits the name at its last
 * slash and folder_for() supplies the folder, kept open until a query names another. When the base
 * could not be opened, get_file_info is asked about the joined path.
 */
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
    if (folder_handle_ >= 0) ::close(static_cast<int>(folder_handle_));
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int BaseDirectory::folder_for(std::string_view folder) const {
    if (folder.empty()) return static_cast<int>(handle_);
    // A failed open leaves -1 behind, so a missing folder is tried again at each query.
    if (folder_handle_ >= 0 && folder == folder_name_) return static_cast<int>(folder_handle_);
    // Closed before the next open, so at most two descriptors are held.
    if (folder_handle_ >= 0) ::close(static_cast<int>(folder_handle_));
    folder_name_.assign(folder);
    folder_handle_ = ::openat(static_cast<int>(handle_), folder_name_.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return static_cast<int>(folder_handle_);
}

bool BaseDirectory::file_info(std::string_view relative, uint64_t* size, uint64_t* filetime) const {
    if (relative.empty()) return false;
    if (handle_ < 0) return get_file_info(join_path(path_, to_native(relative)), size, filetime);
    // A NUL inside the name would silently shorten it.
    const std::string name(relative);
    if (name.find('\0') != std::string::npos) return false;
    const size_t slash = name.rfind('/');
    // "a/b/file.txt" gives folder "a/b" and leaf "file.txt"; a name without a slash uses the base
    // and leaves the kept folder open.
    const int folder = slash == std::string::npos
                           ? static_cast<int>(handle_)
                           : folder_for(std::string_view(name).substr(0, slash));
    if (folder < 0) return false;  // the folder is missing, so is the file
    const char* leaf = slash == std::string::npos ? name.c_str() : name.c_str() + slash + 1;
    struct stat st;
    if (::fstatat(folder, leaf, &st, 0) != 0) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    if (filetime)
        *filetime =
            filetime_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    return true;
}

}  // namespace orn
