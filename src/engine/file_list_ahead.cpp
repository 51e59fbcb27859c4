#include "engine/file_list_ahead.h"

#include <utility>

namespace orn::Updater {

namespace {
// Entries per hand-over: large enough that the lock is rare, small enough
// that the first rows are stored early.
constexpr size_t kBatch = 512;
constexpr size_t kBatchesAhead = 8;
}  // namespace

FileListAhead::FileListAhead(std::unique_ptr<Reader> reader, std::string source)
    : worker_([this, reader = std::move(reader), source = std::move(source)]() mutable {
          run(std::move(reader), source);
      }) {}

FileListAhead::~FileListAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    worker_.join();
}

void FileListAhead::hand_over(Batch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stop_ || batches_.size() < kBatchesAhead; });
    if (stop_) throw Stopped();
    batches_.push_back(std::move(batch));
    lock.unlock();
    ready_.notify_one();
    batch = Batch();
    batch.reserve(kBatch);
}

void FileListAhead::run(std::unique_ptr<Reader> reader, const std::string& source) {
    std::exception_ptr error;
    Batch batch;
    batch.reserve(kBatch);
    try {
        FileInfoParser parser(
            [&](const Info& info) {
                batch.push_back(info);
                if (batch.size() >= kBatch) hand_over(batch);
            },
            source);
        parser.parse(*reader);
    } catch (const Stopped&) {
        return;
    } catch (...) {
        error = std::current_exception();
    }
    // The reader goes on this thread, which used it.
    reader.reset();
    {
        // The entries before a failure still come first.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!batch.empty()) batches_.push_back(std::move(batch));
        finished_ = true;
        error_ = error;
    }
    ready_.notify_one();
}

const FileListAhead::Info* FileListAhead::next() {
    if (next_ < current_.size()) return &current_[next_++];
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !batches_.empty() || finished_; });
    if (batches_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return nullptr;
    }
    current_ = std::move(batches_.front());
    batches_.pop_front();
    lock.unlock();
    room_.notify_one();
    next_ = 0;
    return &current_[next_++];
}

}  // namespace orn::Updater
