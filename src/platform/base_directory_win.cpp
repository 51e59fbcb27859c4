// Win32 has no calls relative to an open folder: every query joins the name
// onto the directory's path and asks for its attributes.
#include "platform/base_directory.h"
#include "platform/file_system.h"

namespace orn {

BaseDirectory::BaseDirectory(const PathString& path) : path_(path), handle_(-1) {}

BaseDirectory::~BaseDirectory() = default;

bool BaseDirectory::file_info(std::string_view relative, uint64_t* size, uint64_t* filetime) const {
    // A NUL inside the name would silently shorten it.
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
    return get_file_info(join_path(path_, relative), size, filetime);
}

}  // namespace orn
