// The four local ways of filling the downloads folder (see local_reuse.h):
// files left in the folder by an interrupted run, hard links to verified
// installed files with the wanted content, correct files taken from their
// place in the installation, and copies from a second installation named in
// "zyt_local_source.txt".
//
// Every file counts only once its size and SHA-256 are right, except link
// sources: the database marks them verified (a non-NULL installed.filetime).
// Files inside the installation are reached through the engine's InstallTree,
// never through a symbolic link; a local source is only read. Single-file
// failures are logged and leave the file in to_download for the download
// strategies; UserCancelled from the cancellation points ends the step after
// committing what was recorded; SQLite3::Error and OSError from deleting a
// wrong staged file propagate.
//
// Holds references to the engine's concerns, which must outlive it. Engine
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "controller/controller.h"
#include "download/downloads_folder.h"
#include "download/local_reuse.h"
#include "install/file_verifier.h"
#include "install/installation.h"
#include "platform/path.h"

namespace orn::Updater {

class LocalReuseSteps : public LocalReuse {
  public:
    static constexpr const char* kSourceFileName = installation_names::kLocalSource;

    LocalReuseSteps(Controller& controller, Installation& inst, DownloadsFolder& folder,
                    FileVerifier& check);

    void adopt_download_folder() override;
    void link_installed_copies() override;
    void move_installed_copies() override;
    std::optional<PathString> local_source() override;
    void copy_from_local_source(const PathString& directory) override;

    // Copies `source` into the folder as `name` when it is a regular file of
    // `size` bytes hashing to `hash`. It is read once, through one open
    // handle, into the staged file and the hash together, so the staged
    // bytes are the bytes checked. False when they are not the wanted ones,
    // or the copy failed (logged).
    bool copy_local_file(const PathString& source, const std::string& name, const std::string& hash,
                         uint64_t size);

    // For tests: called with the source's path once it is open for the copy
    // and before a byte of it is read.
    void on_source_opened(std::function<void(const PathString&)> hook) {
        source_opened_ = std::move(hook);
    }

  private:
    // Stages one wanted file (name, hash, size); true when it is now in the
    // downloads folder and must be recorded.
    using WantedFile =
        std::function<bool(const std::string& name, const std::string& hash, uint64_t size)>;
    // Runs `stage` on every row of to_download, records what it staged, and
    // keeps the records when a later file fails or is cancelled.
    void for_each_wanted(const WantedFile& stage);

    Controller& controller_;
    Installation& inst_;
    DownloadsFolder& folder_;
    FileVerifier& check_;
    std::function<void(const PathString&)> source_opened_;
};

}  // namespace orn::Updater
