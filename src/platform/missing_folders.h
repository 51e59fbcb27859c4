// Looking up many names in a tree, in one pass that adds no folders to it:
// once a folder is found missing, every name in it is missing too, without a
// system call for each. A cold install looks up each file of the release
// twice in folders that do not exist yet.
//
// Answers are those of InstallTree::stat, except for a folder created by
// someone else during the pass, whose names still read as missing: the same
// as if they had been looked up a moment earlier. Use one object per pass;
// same thread as the tree.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/install_tree.h"

namespace orn {

class MissingFolders {
  public:
    explicit MissingFolders(const InstallTree& tree) : tree_(tree) {}

    // tree.stat(rel), or absent without a look when its folder was found
    // missing.
    InstallTree::Entry stat(const std::string& rel);

  private:
    const InstallTree& tree_;
    // Folders (no trailing '/') looked at after a name in them was missing.
    std::unordered_map<std::string, bool> missing_;
};

}  // namespace orn
