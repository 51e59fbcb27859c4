// Attribute queries for a long run of installation-relative names, made on
// worker threads ahead of the caller. A check of an unchanged installation
// is one stat per file and one database row per file; with the stats on
// other threads, the caller's thread is left with the rows.
//
// Names go out in batches; entries come back in the order the names were
// added, exactly as InstallTree::stat would give them at that moment (links
// not followed, a component in the way reported as blocked). Each worker has
// a tree of its own. Every call comes from the owner's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/install_tree.h"
#include "platform/ordered_results.h"
#include "platform/path.h"

namespace orn {

class StatAhead {
  public:
    static constexpr size_t kThreads = 2;
    static constexpr size_t kBatch = 256;

    // Names within `base`. std::system_error when no thread can be started.
    explicit StatAhead(const PathString& base, size_t threads = kThreads, size_t batch = kBatch);
    // Drops the batches not started and waits for those under way.
    ~StatAhead();
    StatAhead(const StatAhead&) = delete;
    StatAhead& operator=(const StatAhead&) = delete;

    // Queues `rel` (a name InstallTree accepts); no system call here.
    void add(std::string rel);
    // The entry of the oldest name added and not yet taken; waits for it.
    // std::logic_error when there is none.
    InstallTree::Entry next();
    // Added and not yet taken.
    size_t pending() const { return pending_; }

  private:
    using Entries = std::vector<InstallTree::Entry>;
    void post_batch();

    const size_t batch_;
    std::vector<std::string> filling_;  // not yet posted
    Entries taken_;                     // the current batch, handed out from `next_`
    size_t next_ = 0;
    size_t pending_ = 0;
    std::vector<std::unique_ptr<InstallTree>> trees_;  // one per worker
    OrderedResults<Entries> workers_;                  // last: stopped before the trees go
};

}  // namespace orn
