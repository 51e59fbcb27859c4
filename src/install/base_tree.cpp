/*
 * Compares paths at each call; reopening invalidates references that earlier calls returned.
 */
#include "install/base_tree.h"

namespace orn::Updater {

InstallTree& BaseTree::get() {
    if (!tree_ || tree_->base() != base_dir_) tree_ = std::make_unique<InstallTree>(base_dir_);
    return *tree_;
}

}  // namespace orn::Updater
