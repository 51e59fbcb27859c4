#include "download/bulk_store.h"

#include <algorithm>
#include <utility>

#include "platform/file_system.h"

namespace orn::Updater {

namespace {

// Bytes handed to a lane at once, and the most it may have queued.
constexpr size_t kPiece = 256 * 1024;
constexpr size_t kQueuedBytes = 2 * 1024 * 1024;  // per lane
// What a queued piece costs besides its bytes (the job, its names, the
// task): a stream of tiny objects is bounded too.
constexpr size_t kPieceOverhead = 4096;
constexpr size_t kLanes = 2;

}  // namespace

BulkStore::BulkStore(Controller& controller, DownloadsFolder& folder, SQLite3::Statement& insert)
    : controller_(controller), folder_(folder), insert_(insert) {}

BulkStore::~BulkStore() {
    drop_all();
}

void BulkStore::Sink::write(const void* data, uint64_t n) {
    if (!store_.open_) return;
    store_.pending_.append(static_cast<const char*>(data), static_cast<size_t>(n));
    if (store_.pending_.size() >= kPiece) store_.flush(false);
}

Writer* BulkStore::open_object(const std::string& id, const std::vector<std::string>& names,
                               uint64_t size) {
    // Never left open by the downloader; should it be, it ends short and is
    // found bad.
    if (open_) flush(true);
    take_finished(false);
    controller_.log_debug("bulk object %s", id.c_str());
    if (names.empty()) return nullptr;
    auto job = std::make_shared<Job>();
    job->id = id;
    job->names = names;
    job->size = size;
    folder_.download_target(names.front());
    try {
        job->file = folder_.create_staged(names.front());
    } catch (...) {
        folder_.forget_download(names.front());
        throw;
    }
    if (!lanes_) lanes_ = std::make_unique<OrderedResults<Outcome>>(kLanes, kQueuedBytes);
    job->lane = objects_++ % kLanes;
    open_ = std::move(job);
    // Each piece takes the buffer along: the next one starts at its likely
    // size instead of growing through the stream's small chunks.
    pending_.reserve(static_cast<size_t>(std::min<uint64_t>(size, kPiece)));
    return &sink_;
}

void BulkStore::close_object(Writer*) {
    if (!open_) return;
    flush(true);
    take_finished(false);
}

void BulkStore::finish() {
    if (open_) flush(true);
    take_finished(true);
}

void BulkStore::flush(bool last) {
    std::shared_ptr<Job> job = open_;
    std::string bytes = std::move(pending_);
    pending_.clear();
    const size_t weight = bytes.size() + kPieceOverhead;
    if (!last) {
        lanes_->run_in(
            job->lane, [job, bytes = std::move(bytes)] { unpack(*job, bytes); }, weight);
        return;
    }
    open_.reset();
    lanes_->post_to(
        job->lane,
        [job, bytes = std::move(bytes)](size_t) {
            unpack(*job, bytes);
            return finish_unpacking(*job);
        },
        weight);
    jobs_.push_back(std::move(job));
}

void BulkStore::unpack(Job& job, const std::string& bytes) {
    if (!job.too_large.empty()) return;
    try {
        if (!job.unpacker)
            job.unpacker = std::make_unique<ObjectUnpacker>(std::move(job.file), job.id, job.size);
        if (!bytes.empty()) job.unpacker->write(bytes.data(), bytes.size());
    } catch (const ObjectUnpacker::TooLarge& e) {
        // The rest of the payload is not even looked at.
        job.too_large = e.what();
    }
}

BulkStore::Outcome BulkStore::finish_unpacking(Job& job) {
    Outcome outcome;
    if (!job.too_large.empty()) {
        outcome.kind = Outcome::Kind::too_large;
    } else if (job.unpacker->finish()) {
        outcome.kind = Outcome::Kind::ok;
        outcome.filetime = job.unpacker->filetime();
        job.kept = true;
    }
    // A verified file was closed and is kept; any other goes with its
    // unpacker.
    job.unpacker.reset();
    return outcome;
}

void BulkStore::take_finished(bool wait) {
    using Kind = Outcome::Kind;
    while (!jobs_.empty()) {
        std::optional<Outcome> outcome;
        try {
            outcome = lanes_->take(wait);
        } catch (...) {
            // The stream ends here, as if nothing behind it had come.
            folder_.forget_download(jobs_.front()->names.front());
            jobs_.front()->unpacker.reset();
            jobs_.pop_front();
            drop_all();
            throw;
        }
        if (!outcome) return;
        const std::shared_ptr<Job> job = jobs_.front();
        jobs_.pop_front();
        switch (outcome->kind) {
            case Kind::ok:
                record(*job, *outcome);
                break;
            case Kind::too_large:
                controller_.log_error("Can't unpack %s: %s", job->id.c_str(),
                                      job->too_large.c_str());
                [[fallthrough]];
            case Kind::bad:
                folder_.forget_download(job->names.front());
                controller_.log_debug("bad file %s", printable(job->names.front()).c_str());
                break;
        }
    }
}

void BulkStore::record(const Job& job, const Outcome& outcome) {
    // The worker's own view of the file it wrote spares a stat per object.
    if (outcome.filetime != 0)
        folder_.record_written(insert_, job.names.front(), job.id, job.size, outcome.filetime);
    else
        folder_.record_download(insert_, job.names.front(), job.id);
    if (job.names.size() < 2) return;
    const std::string first = DownloadsFolder::in_base(job.names.front());
    uint64_t filetime = outcome.filetime;
    if (filetime == 0) filetime = folder_.staged_entry(job.names.front()).filetime;
    for (size_t i = 1; i < job.names.size(); ++i) {
        folder_.download_target(job.names[i]);
        bool staged = false;
        try {
            // The file just verified, as long as it is still the one written.
            staged = folder_.link_staged(job.names[i], first, job.size, filetime);
        } catch (...) {
            folder_.forget_download(job.names[i]);
            throw;
        }
        if (staged)
            folder_.record_download(insert_, job.names[i], job.id);
        else
            folder_.forget_download(job.names[i]);
    }
}

void BulkStore::drop_all() noexcept {
    // Stopped first: from then on every job is this thread's.
    lanes_.reset();
    if (open_) jobs_.push_back(std::move(open_));
    pending_.clear();
    for (const std::shared_ptr<Job>& job : jobs_) {
        try {
            job->unpacker.reset();  // deletes a partial file
            job->file.reset();
            if (job->kept) folder_.remove_staged(job->names.front());
            folder_.forget_download(job->names.front());
        } catch (...) {
            // Left for the next run's check of the folder.
        }
    }
    jobs_.clear();
}

}  // namespace orn::Updater
