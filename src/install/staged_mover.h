// Moving staged files into the installation on a worker thread of its own,
// so that the engine thread's bookkeeping for one file (its row, its log
// line, the folder counts) runs while the file system works on the next.
//
// Moves run one at a time in the order queued, each preceded by the
// execute-bit check for programs, through the worker's own InstallTree
// (folders opened relative to their real parents, never through a link, a
// target never replaced); their outcomes come back in the same order. After
// a move failed, no later one is tried. A move whose target is taken is
// reported as such and the queue goes on: the caller backs up what is in the
// way and moves that file itself.
//
// Threads: every call comes from the owner's thread. The caller must not
// change folders on the way to queued moves (backing up a folder, say)
// until sync() has returned.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/install_tree.h"
#include "platform/ordered_results.h"
#include "platform/path.h"

namespace orn::Updater {

class StagedMover {
  public:
    enum class Outcome {
        moved,          // in place, executable when it starts like a program
        target_exists,  // something already has the target's name; still staged
        failed,         // error holds why; still staged, and no later move is tried
        not_tried,      // after a failure
    };
    struct Result {
        Outcome outcome = Outcome::not_tried;
        std::exception_ptr error;  // target_exists and failed
    };

    // Moves within `base` (the installation, which holds the downloads
    // folder). At most `max_queued` moves wait at a time; post() blocks
    // beyond. std::system_error when no thread can be started.
    explicit StagedMover(const PathString& base, size_t max_queued = 256);
    // Drops the moves not started and waits for the one under way: what was
    // dropped stays staged.
    ~StagedMover();
    StagedMover(const StagedMover&) = delete;
    StagedMover& operator=(const StagedMover&) = delete;

    // Queues the move of `from` to `to`, relative names in the tree. The
    // folder of `to` must exist.
    void post(std::string from, std::string to);
    // The outcome of the oldest move not yet taken: when `wait`, once it has
    // run; otherwise nullopt while it has not. Only while moves are queued.
    std::optional<Result> take(bool wait);
    // Returns once every queued move has run. Later moves look their folders
    // up afresh, so changes made meanwhile by the caller are seen.
    void sync();

  private:
    Result move(const std::string& from, const std::string& to);

    const PathString base_;
    std::unique_ptr<InstallTree> tree_;  // the worker's, between syncs
    bool failed_ = false;                // worker only
    OrderedResults<Result> worker_;      // last: stopped before the rest goes
};

}  // namespace orn::Updater
