// Verifying one file of the installation by size, last-write time and
// SHA-256, through the engine's InstallTree: a file behind a symbolic link
// (on the way or as the file itself) is never read and never counts as
// intact. Used wherever a file must be shown to hold the content its row
// names: the installation check, uninstalling, the downloads folder and
// local reuse. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "install/base_tree.h"
#include "platform/install_tree.h"
#include "platform/streams.h"

namespace orn::Updater {

class FileVerifier {
  public:
    // What the attributes of a file say before any of it is read.
    enum class Look { changed, trusted, hash };

    // `tree` is the engine's and outlives the verifier.
    FileVerifier(Controller& controller, BaseTree& tree);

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

    // The attribute test of check_file, after its cancellation point. For
    // Look::hash, `filetime` becomes the file's current time.
    Look examine(const std::string& name, uint64_t size, uint64_t& filetime);
    // The same for what a stat of the file found.
    static Look judge(const InstallTree::Entry& now, uint64_t size, uint64_t& filetime);
    // A reader on the file, or nullptr when it cannot be opened.
    std::unique_ptr<Reader> open(const std::string& name);

  private:
    Controller& controller_;
    BaseTree& tree_;
};

}  // namespace orn::Updater
