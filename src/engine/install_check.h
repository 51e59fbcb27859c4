// The installation check: re-verifies installed files by size, last-write
// time and SHA-256, and keeps the database's promise that a non-NULL
// filetime means "unchanged since it was hashed". Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"
#include "db/install_db.h"
#include "platform/path.h"

namespace orn::Updater {

class InstallCheck {
  public:
    // `base_dir` is the engine's base directory, read at each call.
    InstallCheck(Controller& controller, const PathString& base_dir, InstallDb& db);

    // Re-verifies every installed file and rewrites the filetime column:
    // the verified time, or NULL for a changed, missing or unexamined file.
    // Returns the number changed or missing. A cancel keeps what was checked
    // and throws UserCancelled; other failures leave the filetimes as they were.
    uint32_t check_install();
    // True when `path` has `size` bytes and either its last-write time equals
    // a non-zero `filetime` (trusted unread) or its content hashes to `hash`,
    // in which case `filetime` takes the current time. Never throws for file
    // problems; UserCancelled at its cancellation points.
    bool check_file(const PathString& path, uint64_t size, uint64_t& filetime,
                    const std::string& hash);
    // Whether the SHA-256 of the file is `hash`; false when it cannot be read.
    bool check_hash(const PathString& path, const std::string& hash);

  private:
    Controller& controller_;
    const PathString& base_dir_;
    InstallDb& db_;
};

}  // namespace orn::Updater
