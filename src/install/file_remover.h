// Removing many files of the installation side by side. Where the file
// system hands freed blocks back to the disk at once (a discard for every
// unlink), each removal waits for the device, and an update that drops
// hundreds of files spends most of its removal step waiting, one file at a
// time; several removals under way keep the device busy instead.
//
// Each worker removes through an InstallTree of its own (folders opened
// relative to their real parents, never through a link; a missing file or
// folder is fine). Outcomes come back in the order posted. Every call comes
// from the owner's thread. The caller must not change folders on the way to
// queued removals (backing up a folder, say) until sync() has returned.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/install_tree.h"
#include "platform/ordered_results.h"
#include "platform/path.h"

namespace orn::Updater {

class FileRemover {
  public:
    static constexpr size_t kThreads = 4;

    // Removals within `base`. std::system_error when no thread can be started.
    explicit FileRemover(const PathString& base, size_t threads = kThreads);
    // Drops the removals not started and waits for those under way.
    ~FileRemover();
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

    // Queues the removal of the file (or link) `rel`.
    void post(std::string rel);
    // How the oldest removal not yet taken ended: null once the file is gone
    // (or was never there), else what InstallTree::remove_file threw. When
    // `wait`, once it has run; otherwise nullopt while it has not.
    std::optional<std::exception_ptr> take(bool wait);
    // Posted and not yet taken.
    size_t outstanding() const { return workers_.outstanding(); }
    // Returns once every queued removal has run. Later removals look their
    // folders up afresh, so changes made meanwhile by the caller are seen.
    void sync();

  private:
    const PathString base_;
    std::vector<std::unique_ptr<InstallTree>> trees_;  // one per worker, between syncs
    OrderedResults<std::exception_ptr> workers_;       // last: stopped before the trees go
};

}  // namespace orn::Updater
