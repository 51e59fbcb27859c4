/*
 * Moves staged files into place on a worker thread while the caller goes on and collects the
 * outcomes. Each post queues one move, which appends one result, and take hands the oldest back,
 * so posts and results pair up in order. After a failure the later moves are skipped but still
 * deliver a result, so a waiting take does not hang. The mutex guards only the results; the queued
 * count is touched by post and take alone, outside the worker.
 */
#include "engine/staged_mover.h"

#include <stdexcept>
#include <utility>

#include "platform/executable_bits.h"
#include "platform/os_error.h"

namespace orn::Updater {

StagedMover::StagedMover(const PathString& base, size_t max_queued)
    : base_(base),
      tree_(std::make_unique<InstallTree>(base)),
      worker_(std::make_unique<SerialWorker>(max_queued)) {}

StagedMover::~StagedMover() = default;

void StagedMover::post(std::string from, std::string to) {
    ++queued_;
    worker_->post([this, from = std::move(from), to = std::move(to)] { move(from, to); }, 1);
}

void StagedMover::move(const std::string& from, const std::string& to) {
    Result result;
    if (!failed_) {
        try {
            // Before the move, so that a program never lies in place without it.
            make_executable_if_program(tree_->path_of(from));
            tree_->move(from, to);
            result.outcome = Outcome::moved;
        } catch (const OSError& e) {
            result.outcome = e.already_exists() ? Outcome::target_exists : Outcome::failed;
            result.error = std::current_exception();
        } catch (...) {
            result.outcome = Outcome::failed;
            result.error = std::current_exception();
        }
        // An existing target does not count as a failure, so the moves behind it still run.
        failed_ = result.outcome == Outcome::failed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    done_.notify_one();
}

std::optional<StagedMover::Result> StagedMover::take(bool wait) {
    // Without this, a waiting call would block forever, as no result is due.
    if (queued_ == 0) throw std::logic_error("StagedMover: nothing queued");
    std::unique_lock<std::mutex> lock(mutex_);
    if (results_.empty()) {
        if (!wait) return std::nullopt;
        done_.wait(lock, [&] { return !results_.empty(); });
    }
    Result result = std::move(results_.front());
    results_.pop_front();
    --queued_;
    return result;
}

void StagedMover::sync() {
    worker_->wait_idle();
    // The worker is idle until the next post, which hands it the new tree.
    tree_ = std::make_unique<InstallTree>(base_);
}

}  // namespace orn::Updater
