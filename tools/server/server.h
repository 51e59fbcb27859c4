// zyt_server: serves a store folder (see store.h) over plain HTTP:
//   GET  /zyt/versions/<branch>[?query]   the branch catalogue
//   GET  /zyt/objects/<2 hex>/<id>        one object, sent from the file
//   POST /zyt/objects/                    the "BULK" record stream of the
//                                         form body's object_id[] ids
// Malformed names (control characters included), oversize bodies, too many
// ids and requests with both Content-Length and Transfer-Encoding are
// answered with 4xx; only regular files reached without a symbolic link below
// the store folder are served. Connections are capped in total and per client
// address, a request that does not arrive whole within its deadline is
// dropped, and request bodies being received share one memory budget, so slow
// or hostile clients cannot starve others. Switchable faults (faults.h) let
// tests see every failure the updater must survive.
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

#include "bulk_limits.h"
#include "faults.h"
#include "platform/path.h"
#include "request_recorder.h"

namespace orn::Server {

struct ServerOptions {
    PathString store;
    std::string bind = "127.0.0.1";    // an IPv4 or IPv6 address literal
    uint16_t port = 0;                 // 0: a free port
    uint64_t max_body = kBulkMaxBody;  // bytes of a bulk request body
    uint64_t max_ids = kBulkMaxIds;    // ids of one bulk request
    // Bytes of all request bodies being received at once; a request whose
    // body would go beyond is answered 503 and its connection closed.
    uint64_t max_pending_bodies = 64ull << 20;
    // Connections served at once, in total and from one client address
    // (0: no limit); more are closed as soon as they are accepted. Each one
    // holds a thread.
    unsigned max_connections = 256;
    unsigned max_connections_per_address = 32;
    // Seconds from a request's first byte until its headers and body must
    // all have arrived, and seconds a reply may go without progress; past
    // either the connection is dropped. Also how long a new connection may
    // wait before its first byte.
    unsigned request_timeout = 15;
    // Seconds a kept-alive connection may wait for the first byte of its
    // next request.
    unsigned idle_timeout = 300;
    // Milliseconds every reply waits before it is sent, as a distant server
    // would (0: none).
    unsigned latency_ms = 0;
    // Keep answered requests for requests(), in a RequestRecorder with its
    // default bounds. Off: nothing is kept.
    bool record_requests = false;
    FaultSet faults;
    PathString fault_file;  // re-read on every request; empty: none
    // Receives one access-log line per request (no line end), serialised.
    std::function<void(const std::string&)> access_log;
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
    // The last requests answered, oldest first (bounds: request_recorder.h);
    // always empty unless ServerOptions::record_requests.
    std::vector<RequestRecord> requests() const;
    // Also restarts peak_requests().
    void clear_requests();
    // The most requests under way at once (from their headers until their
    // reply was sent or dropped), counted whether or not they are recorded.
    unsigned peak_requests() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn::Server
