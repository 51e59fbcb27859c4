// The installation check: re-verifies installed files by size, last-write
// time and SHA-256, and keeps the database's promise that a non-NULL
// filetime means "unchanged since it was hashed". Files are looked at
// through the engine's InstallTree: a file behind a symbolic link (on the
// way or as the file itself) is never read and never counts as intact.
// Engine thread only; check_install reads and hashes large files on a
// small worker pool, but opens them, writes the results and reports progress on
// the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "db/install_db.h"
#include "install/base_tree.h"
#include "platform/install_tree.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Updater {

class InstallCheck {
  public:
    InstallCheck(Controller& controller, BaseTree& tree, InstallDb& db);

    // Re-verifies every installed file and rewrites the filetime column:
    // the verified time, or NULL for a changed, missing or unexamined file.
    // Returns the number changed or missing. A cancel keeps what was checked
    // and throws UserCancelled; other failures leave the filetimes as they were.
    uint32_t check_install();
    // True when `name` (relative to the base directory) is a regular file of
    // `size` bytes and either its last-write time equals a non-zero
    // `filetime` (trusted unread) or its content hashes to `hash`, in which
    // case `filetime` takes the current time. A link, or a file under one, is
    // not the file: false. So is a name that could leave the base directory.
    // Never throws for file problems; UserCancelled at its cancellation points.
    bool check_file(const std::string& name, uint64_t size, uint64_t& filetime,
                    const std::string& hash);
    // Whether the SHA-256 of the regular file `name` (relative to the base
    // directory) is `hash`; false when it cannot be read or is behind a link.
    bool check_hash(const std::string& name, const std::string& hash);
    // SHA-256 of what is left in `reader`, read in fixed chunks with a
    // cancellation point between them. Errors of the reader propagate.
    std::string hash_of(Reader& reader);
    // The same for at most `limit` bytes of `reader`, each also written to
    // `copy` as it is hashed. Errors of the reader and of `copy` propagate.
    std::string hash_of(Reader& reader, Writer& copy, uint64_t limit);

  private:
    enum class Look { changed, trusted, hash };
    // The attribute test of check_file, after its cancellation point. For
    // Look::hash, `filetime` becomes the file's current time.
    Look examine(const std::string& name, uint64_t size, uint64_t& filetime);
    // The same for what a stat of the file found.
    static Look judge(const InstallTree::Entry& now, uint64_t size, uint64_t& filetime);
    // A reader on the file, or nullptr when it cannot be opened.
    std::unique_ptr<Reader> open(const std::string& name);

    Controller& controller_;
    BaseTree& tree_;
    InstallDb& db_;
};

}  // namespace orn::Updater
