#include "platform/missing_folders.h"

namespace orn {

InstallTree::Entry MissingFolders::stat(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    if (slash == std::string::npos || slash == 0) return tree_.stat(rel);
    const std::string folder = rel.substr(0, slash);
    const auto known = missing_.find(folder);
    if (known != missing_.end() && known->second) return {};
    InstallTree::Entry entry = tree_.stat(rel);
    // Only a missing name says anything about its folder; a folder in the way
    // (blocked) is reported for each name as it is.
    if (entry.kind == InstallTree::Kind::absent && known == missing_.end())
        missing_.emplace(folder, tree_.stat(folder).kind == InstallTree::Kind::absent);
    return entry;
}

}  // namespace orn
