#include "install/staged_mover.h"

#include <utility>

#include "platform/os_error.h"

namespace orn::Updater {

StagedMover::StagedMover(const PathString& base, size_t max_queued)
    : base_(base), tree_(std::make_unique<InstallTree>(base)), worker_(1, max_queued) {}

StagedMover::~StagedMover() = default;

void StagedMover::post(std::string from, std::string to) {
    worker_.post(
        [this, from = std::move(from), to = std::move(to)](size_t) { return move(from, to); });
}

StagedMover::Result StagedMover::move(const std::string& from, const std::string& to) {
    Result result;
    if (failed_) return result;
    try {
        // Before the move, so that a program never lies in place without it.
        tree_->make_executable_if_program(from);
        tree_->move(from, to);
        result.outcome = Outcome::moved;
    } catch (const OSError& e) {
        result.outcome = e.already_exists() ? Outcome::target_exists : Outcome::failed;
        result.error = std::current_exception();
    } catch (...) {
        result.outcome = Outcome::failed;
        result.error = std::current_exception();
    }
    failed_ = result.outcome == Outcome::failed;
    return result;
}

std::optional<StagedMover::Result> StagedMover::take(bool wait) {
    return worker_.take(wait);
}

void StagedMover::sync() {
    worker_.wait_idle();
    // The worker is idle until the next post, which hands it the new tree.
    tree_ = std::make_unique<InstallTree>(base_);
}

}  // namespace orn::Updater
