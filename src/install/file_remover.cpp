#include "install/file_remover.h"

#include <utility>

namespace orn::Updater {

namespace {
// Each worker's queue: enough to keep it busy while the owner catches up.
constexpr size_t kQueuedPerThread = 64;
}  // namespace

FileRemover::FileRemover(const PathString& base, size_t threads)
    : base_(base), workers_(threads, kQueuedPerThread) {
    for (size_t i = 0; i < threads; ++i) trees_.push_back(std::make_unique<InstallTree>(base));
}

FileRemover::~FileRemover() = default;

void FileRemover::post(std::string rel) {
    workers_.post([this, rel = std::move(rel)](size_t worker) -> std::exception_ptr {
        try {
            trees_[worker]->remove_file(rel);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

std::optional<std::exception_ptr> FileRemover::take(bool wait) {
    return workers_.take(wait);
}

void FileRemover::sync() {
    workers_.wait_idle();
    // The workers are idle until the next post, which hands them the new trees.
    for (auto& tree : trees_) tree = std::make_unique<InstallTree>(base_);
}

}  // namespace orn::Updater
