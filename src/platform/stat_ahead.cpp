#include "platform/stat_ahead.h"

#include <stdexcept>
#include <utility>

namespace orn {

namespace {
// Batches queued per worker: enough to stay ahead of the owner, few enough
// that the names in flight stay a few thousand.
constexpr size_t kQueuedPerThread = 4;
}  // namespace

StatAhead::StatAhead(const PathString& base, size_t threads, size_t batch)
    : batch_(batch == 0 ? 1 : batch), workers_(threads, kQueuedPerThread) {
    for (size_t i = 0; i < threads; ++i) trees_.push_back(std::make_unique<InstallTree>(base));
    filling_.reserve(batch_);
}

StatAhead::~StatAhead() = default;

void StatAhead::add(std::string rel) {
    filling_.push_back(std::move(rel));
    ++pending_;
    if (filling_.size() >= batch_) post_batch();
}

void StatAhead::post_batch() {
    std::vector<std::string> names;
    names.swap(filling_);
    filling_.reserve(batch_);
    workers_.post([this, names = std::move(names)](size_t worker) {
        Entries entries;
        entries.reserve(names.size());
        // stat() never throws for file problems; a name the tree refuses
        // comes back absent, as the caller's own stat would report nothing.
        for (const std::string& name : names) {
            try {
                entries.push_back(trees_[worker]->stat(name));
            } catch (const std::exception&) {
                entries.emplace_back();
            }
        }
        return entries;
    });
}

InstallTree::Entry StatAhead::next() {
    if (pending_ == 0) throw std::logic_error("StatAhead: nothing to take");
    if (next_ == taken_.size()) {
        if (workers_.outstanding() == 0) post_batch();
        taken_ = std::move(*workers_.take(true));
        next_ = 0;
    }
    --pending_;
    return std::move(taken_[next_++]);
}

}  // namespace orn
