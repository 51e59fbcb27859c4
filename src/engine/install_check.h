// The installation check: re-verifies every installed file (file_verifier.h
// judges each: a file behind a symbolic link never counts as intact) and
// keeps the database's promise that a non-NULL filetime means "unchanged
// since it was hashed".
// Engine thread only; check_install reads and hashes large files on a
// small worker pool, but opens them, writes the results and reports progress on
// the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"
#include "db/install_db.h"
#include "install/base_tree.h"
#include "install/file_verifier.h"
#include "platform/path.h"

namespace orn::Updater {

class InstallCheck {
  public:
    // The references are the engine's and outlive the check.
    InstallCheck(Controller& controller, BaseTree& tree, InstallDb& db, FileVerifier& verifier);

    // Re-verifies every installed file and rewrites the filetime column:
    // the verified time, or NULL for a changed, missing or unexamined file.
    // Returns the number changed or missing. A cancel keeps what was checked
    // and throws UserCancelled; other failures leave the filetimes as they were.
    uint32_t check_install();
    // The rows the last completed check_install looked at.
    uint64_t files_checked() const { return files_checked_; }

  private:
    Controller& controller_;
    BaseTree& tree_;
    InstallDb& db_;
    FileVerifier& verifier_;
    uint64_t files_checked_ = 0;
};

}  // namespace orn::Updater
