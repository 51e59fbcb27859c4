// InstallTree members that both backends share.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/install_tree.h"
#include "platform/install_tree_names.h"

namespace orn {

using detail::checked_name;

// Goes outermost first, since make_dir needs the parent to exist: "a/b" makes "a", then "a/b". An
// empty name makes nothing.
void InstallTree::make_dirs(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    for (size_t end = 0; end < name.size();) {
        // Starting at end + 1 skips the slash found last, or the loop would never advance.
        end = std::min(name.find('/', end + 1), name.size());
        make_dir(std::string_view(name).substr(0, end));
    }
}

std::unique_ptr<FileWriter> InstallTree::create_file(std::string_view rel) {
    const std::string name = checked_name(rel, false);
    PathString path = path_of(name);
    const intptr_t handle = create_handle(name, path);
    // path is moved only now, after create_handle has used it.
    return std::make_unique<FileWriter>(handle, std::move(path));
}

}  // namespace orn
