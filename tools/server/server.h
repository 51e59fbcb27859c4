// zyt_server: serves a store folder (see store.h) over plain HTTP:
//   GET  /zyt/versions/<branch>[?query]   the branch catalogue
//   GET  /zyt/objects/<2 hex>/<id>        one object, sent from the file
//   POST /zyt/objects/                    the "BULK" record stream of the
//                                         form body's object_id[] ids
// Malformed names, oversize bodies and too many ids are answered with 4xx;
// switchable faults (faults.h) let tests see every failure the updater must
// survive.
//
// Threads: libmicrohttpd serves each connection on a thread of its own; the
// public operations may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "platform/path.h"

namespace orn::Server {

struct ServerOptions {
    PathString store;
    std::string bind = "127.0.0.1";  // an IPv4 or IPv6 address literal
    uint16_t port = 0;               // 0: a free port
    uint64_t max_body = 1 << 20;     // bytes of a bulk request body
    uint64_t max_ids = 4096;         // ids of one bulk request
    FaultSet faults;
    PathString fault_file;  // re-read on every request; empty: none
    // Receives one access-log line per request (no line end), serialised.
    std::function<void(const std::string&)> access_log;
};

// One answered request, kept so tests can check what a client sent.
struct RequestRecord {
    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> query;  // decoded
    std::string body;
    int status = 0;

    // Value of a header (names compared without case), or nullptr.
    const std::string* header(const std::string& name) const;
};

class UpdateServer {
  public:
    explicit UpdateServer(ServerOptions options);
    ~UpdateServer();  // stops
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // runtime_error when the address is bad or the port cannot be bound.
    void start();
    // Ends stalled replies and open connections and waits for them. Idempotent.
    void stop();

    uint16_t port() const;
    // "http://ADDR:PORT/" (IPv6 addresses in brackets).
    std::string base_url() const;

    // Replaces the faults given at construction.
    void set_faults(FaultSet faults);
    // The last requests answered (at most 256), oldest first.
    std::vector<RequestRecord> requests() const;
    void clear_requests();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn::Server
