// The requests a server answered, kept so tests can check what a client
// sent. Memory stays bounded: at most `max_records` records and at most
// `max_body_bytes` bytes of bodies in total; the oldest records go first. A
// body longer than `max_body_bytes` is kept cut to that length, with
// `body_truncated` set.
//
// Thread-safe: every operation locks.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orn::Server {

struct RequestRecord {
    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> query;  // decoded
    std::string body;
    bool body_truncated = false;
    int status = 0;

    // Value of a header (names compared without case), or nullptr.
    const std::string* header(const std::string& name) const;
};

class RequestRecorder {
  public:
    static constexpr size_t kDefaultMaxRecords = 256;
    static constexpr uint64_t kDefaultMaxBodyBytes = 1 << 20;

    explicit RequestRecorder(size_t max_records = kDefaultMaxRecords,
                             uint64_t max_body_bytes = kDefaultMaxBodyBytes);

    void add(RequestRecord record);
    // Oldest first.
    std::vector<RequestRecord> records() const;
    void clear();

  private:
    const size_t max_records_;
    const uint64_t max_body_bytes_;
    mutable std::mutex mutex_;
    std::deque<RequestRecord> records_;
    uint64_t body_bytes_ = 0;
};

}  // namespace orn::Server
