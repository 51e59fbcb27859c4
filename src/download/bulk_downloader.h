// The bulk protocol: many objects asked for in one POST to a download
// server's base URL ("object_id[]=ID&object_id[]=ID..."), answered by a
// stream of records, each "BULK", the 64-hex object id, a 32-bit
// little-endian payload length and the payload (plain or one gzip member).
// The stream is parsed while it arrives, and every payload goes straight to
// the sink that the FileStore opens for it.
//
// The downloader is the sink of its own request. It never trusts the stream
// beyond what it asked for: a record of an id it did not ask for is read and
// dropped, and a payload longer than any honest encoding of the largest file
// wanted under that id ends the request as a protocol error.
//
// Engine thread only (the parser runs inside the HTTP client's callback).
// Holds references to the store, the client and the limits, which must
// outlive it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/download_sources.h"
#include "net/http_client.h"
#include "platform/streams.h"

namespace orn::Updater {

class BulkDownloader : public Writer {
  public:
    static constexpr uint64_t kHeaderSize = 72;

    // A failed request or a broken stream; what() is the reason.
    class Error : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // Where payloads go. open_object gets the id, the names that want it
    // (first name first) and the expected file size, and returns the sink of
    // the payload or null to skip it; close_object gets that sink back once
    // the payload is complete, or once the transfer broke off inside it.
    class FileStore {
      public:
        virtual ~FileStore() = default;
        virtual Writer* open_object(const std::string& id, const std::vector<std::string>& names,
                                    uint64_t size) = 0;
        virtual void close_object(Writer* sink) = 0;
    };

    BulkDownloader(FileStore& store, HttpClient& http, const BulkLimits& limits,
                   std::string server);
    // Hands a sink left open to close_object, ignoring its runtime errors.
    ~BulkDownloader() override;
    BulkDownloader(const BulkDownloader&) = delete;
    BulkDownloader& operator=(const BulkDownloader&) = delete;

    // Adds a file to the pending request; sends the pending request first
    // when this file would break the count or byte limit. False (nothing
    // added) when the file is larger than max_file_size. A hash that is not
    // an object id is never sent: it is left out (true), for the single
    // download to refuse. Error when a request sent here fails.
    bool add_file(const std::string& filename, const std::string& hash, uint64_t size);
    // Sends what is pending, if anything. Error when that request fails.
    void finish();

    // The stream parser. Error "Invalid header", "Invalid object id" or
    // "Invalid payload length"; what the store or its sinks throw passes
    // through.
    void write(const void* data, uint64_t n) override;

    // Requests sent so far.
    int requests() const { return requests_; }

  private:
    struct Wanted {
        std::vector<std::string> names;
        uint64_t size = 0;      // of the first name: what the payload must unpack to
        uint64_t max_size = 0;  // of all names: bounds the payload length
    };

    void send_request();
    void parse_header();
    void end_payload();
    void close_sink_quietly() noexcept;

    FileStore& store_;
    HttpClient& http_;
    const BulkLimits& limits_;
    std::string server_;

    std::vector<std::string> pending_;
    std::unordered_map<std::string, Wanted> wanted_;
    uint64_t total_ = 0;
    int requests_ = 0;

    bool in_header_ = true;
    uint64_t remaining_ = kHeaderSize;
    unsigned char header_[kHeaderSize] = {};
    uint64_t fill_ = 0;
    std::string id_;
    Writer* sink_ = nullptr;
};

}  // namespace orn::Updater
