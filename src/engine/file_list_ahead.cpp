#include "engine/file_list_ahead.h"

#include <exception>
#include <utility>

namespace orn::Updater {

namespace {
// Entries per hand-over: large enough that the lock is rare, small enough
// that the first rows are stored early.
constexpr size_t kBatch = 512;
constexpr size_t kBatchesAhead = 8;
}  // namespace

FileListAhead::FileListAhead(std::unique_ptr<Reader> reader, std::string source)
    : batches_(kBatchesAhead) {
    // Shared only because a task must be copyable; it is used and closed on
    // the pool, or dropped with the task.
    std::shared_ptr<Reader> list(std::move(reader));
    parser_.post([this, list, source = std::move(source)]() mutable {
        parse(*list, source, batches_);
        list.reset();
    });
}

FileListAhead::~FileListAhead() {
    batches_.cancel();
}

void FileListAhead::parse(Reader& reader, const std::string& source, Channel<Batch>& batches) {
    Batch batch;
    batch.reserve(kBatch);
    try {
        FileInfoParser parser(
            [&](const Info& info) {
                batch.push_back(info);
                if (batch.size() < kBatch) return;
                if (!batches.push(std::move(batch))) throw Stopped();
                batch = Batch();
                batch.reserve(kBatch);
            },
            source);
        parser.parse(reader);
    } catch (const Stopped&) {
        return;
    } catch (...) {
        // The entries before a failure still come first.
        if (!batch.empty()) batches.push(std::move(batch));
        batches.close(std::current_exception());
        return;
    }
    if (!batch.empty()) batches.push(std::move(batch));
    batches.close();
}

const FileListAhead::Info* FileListAhead::next() {
    if (next_ < current_.size()) return &current_[next_++];
    std::optional<Batch> batch = batches_.pop();
    if (!batch) return nullptr;
    current_ = std::move(*batch);
    next_ = 0;
    return &current_[next_++];
}

}  // namespace orn::Updater
