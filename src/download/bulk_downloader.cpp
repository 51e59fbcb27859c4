#include "download/bulk_downloader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/path.h"

namespace orn::Updater {

namespace {

// The longest payload an honest server sends for a file of `size` bytes:
// objects are gzip-wrapped when that is smaller, but also when they are tiny
// or start with the gzip magic, and then a stored deflate stream adds a few
// bytes per block plus the member's header and trailer.
uint64_t payload_limit(uint64_t size) {
    return size + size / 256 + 1024;
}

bool is_id_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

BulkDownloader::BulkDownloader(FileStore& store, HttpClient& http, const BulkLimits& limits,
                               std::string server)
    : store_(store), http_(http), limits_(limits), server_(std::move(server)) {}

BulkDownloader::~BulkDownloader() {
    close_sink_quietly();
}

void BulkDownloader::close_sink_quietly() noexcept {
    if (!sink_) return;
    Writer* sink = std::exchange(sink_, nullptr);
    try {
        store_.close_object(sink);
    } catch (const std::runtime_error&) {
        // The transfer already failed; that failure is the one reported.
    }
}

bool BulkDownloader::add_file(const std::string& filename, const std::string& hash, uint64_t size) {
    if (!is_object_id(hash)) return true;
    if (auto it = wanted_.find(hash); it != wanted_.end()) {
        it->second.names.push_back(filename);
        it->second.max_size = std::max(it->second.max_size, size);
        return true;
    }
    if (size > limits_.max_file_size) return false;
    if (!pending_.empty() && (total_ + size > limits_.max_request_bytes ||
                              pending_.size() + 1 > limits_.max_request_files)) {
        send_request();
    }
    total_ += size;
    Wanted& wanted = wanted_[hash];
    wanted.names.push_back(filename);
    wanted.size = size;
    wanted.max_size = size;
    pending_.push_back(hash);
    return true;
}

void BulkDownloader::finish() {
    if (!pending_.empty()) send_request();
}

void BulkDownloader::send_request() {
    in_header_ = true;
    remaining_ = kHeaderSize;
    fill_ = 0;
    std::string body;
    body.reserve(pending_.size() * 77);
    for (const std::string& id : pending_) {
        if (!body.empty()) body += '&';
        body += "object_id[]=";
        body += id;
    }
    ++requests_;

    int status = 0;
    try {
        status = http_.request(server_, *this, true, body);
    } catch (...) {
        close_sink_quietly();
        total_ = 0;
        wanted_.clear();
        pending_.clear();
        throw;
    }
    // A body that ended inside a payload leaves that object unfinished; it
    // is closed here, so that the next request starts clean.
    close_sink_quietly();
    total_ = 0;
    wanted_.clear();
    pending_.clear();
    if (status != 200) throw Error(http_.failure_text());
}

void BulkDownloader::write(const void* data, uint64_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const uint64_t c = std::min(remaining_, n);
        remaining_ -= c;
        if (in_header_) {
            std::memcpy(header_ + fill_, p, c);
            fill_ += c;
            if (remaining_ == 0) parse_header();
        } else {
            if (sink_) sink_->write(p, c);
            if (remaining_ == 0) end_payload();
        }
        p += c;
        n -= c;
    }
}

void BulkDownloader::parse_header() {
    if (std::memcmp(header_, "BULK", 4) != 0) throw Error("Invalid header");
    if (!std::all_of(header_ + 4, header_ + 68, is_id_char)) throw Error("Invalid object id");
    id_.assign(reinterpret_cast<const char*>(header_ + 4), 64);
    const uint64_t length = uint64_t(header_[68]) | uint64_t(header_[69]) << 8 |
                            uint64_t(header_[70]) << 16 | uint64_t(header_[71]) << 24;
    in_header_ = false;
    remaining_ = length;
    if (length == 0) {
        end_payload();
        return;
    }
    const auto it = wanted_.find(id_);
    if (it == wanted_.end()) return;  // not asked for: read and dropped
    if (length > payload_limit(it->second.max_size)) throw Error("Invalid payload length");
    sink_ = store_.open_object(id_, it->second.names, it->second.size);
}

void BulkDownloader::end_payload() {
    if (sink_) {
        Writer* sink = std::exchange(sink_, nullptr);
        store_.close_object(sink);
    }
    in_header_ = true;
    remaining_ = kHeaderSize;
    fill_ = 0;
}

}  // namespace orn::Updater
