// The InstallTree of the engine's base directory: the one way the engine's
// concerns reach files of the installation. The base directory is chosen
// after the concerns are built (and tests choose it again), so the tree is
// opened on first use and opened anew when the base directory has changed
// since. Engine thread only.
#pragma once

#include <memory>

#include "platform/install_tree.h"
#include "platform/path.h"

namespace orn::Updater {

class BaseTree {
  public:
    // `base_dir` is the engine's base directory, read at each call; it must
    // outlive this object.
    explicit BaseTree(const PathString& base_dir) : base_dir_(base_dir) {}
    BaseTree(const BaseTree&) = delete;
    BaseTree& operator=(const BaseTree&) = delete;

    // The tree on the current base directory. Never throws for file
    // problems: an unopenable base makes the tree's operations fail.
    InstallTree& get();

  private:
    const PathString& base_dir_;
    std::unique_ptr<InstallTree> tree_;
};

}  // namespace orn::Updater
