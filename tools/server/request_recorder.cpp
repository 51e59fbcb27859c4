/*
 * Holds a queue of records under one mutex, with a running total of body bytes so that eviction
 * need not re-add sizes. Each add cuts the body first, then appends, then evicts from the front.
 */
#include "request_recorder.h"

#include <algorithm>
#include <cctype>

namespace orn::Server {

const std::string* RequestRecord::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                // Without the cast, a negative char would be undefined behaviour in tolower.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &value;
        }
    }
    return nullptr;
}

RequestRecorder::RequestRecorder(size_t max_records, uint64_t max_body_bytes)
    : max_records_(max_records), max_body_bytes_(max_body_bytes) {}

void RequestRecorder::add(RequestRecord record) {
    if (max_records_ == 0) {
        return;
    }
    if (record.body.size() > max_body_bytes_) {
        record.body.resize(static_cast<size_t>(max_body_bytes_));
        record.body.shrink_to_fit();
        record.body_truncated = true;
    }
    std::lock_guard lock(mutex_);
    body_bytes_ += record.body.size();
    records_.push_back(std::move(record));
    // With a bound of 100, bodies of 10, 10 and 100 total 120, then 110, then 100. The newest
    // record always survives, as its cut body fits alone.
    while (records_.size() > max_records_ || body_bytes_ > max_body_bytes_) {
        body_bytes_ -= records_.front().body.size();
        records_.pop_front();
    }
}

std::vector<RequestRecord> RequestRecorder::records() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void RequestRecorder::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    body_bytes_ = 0;
}

}  // namespace orn::Server
