// Several GETs at once on one libcurl multi handle, driven from the calling
// thread: every callback (the sinks, the controller, the completion
// handlers) runs inside run() on that thread, so the single-thread rules of
// the updater hold. At most `limit` transfers run at a time, over at most
// `limit` connections, which are kept alive from one run() to the next.
// A sink that is full (Writer::full: its worker is behind) pauses its own
// transfer until it has room, instead of holding up all the others.
//
// Each transfer ends like HttpClient::request: the response code, -2 for bad
// data (a GzipError of the sink), 503 for a failure of libcurl, or an
// exception the sink threw (a FileError is logged as the client logs it).
// No retries and no server choice here: failover belongs to the callers.
//
// Main thread only. Holds a non-owning reference to the Controller, which
// must outlive it.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "net/http_client.h"
#include "platform/streams.h"

namespace orn::Updater {

class TransferPool {
  public:
    // Enough parallel requests to hide the latency of small objects, few
    // enough not to burden a server.
    static constexpr size_t kDefaultLimit = 8;

    struct Result {
        int status = 0;            // as HttpClient::request returns it
        std::exception_ptr error;  // what the sink threw; status is 0 then
        std::string text;          // describes the status, as status_text()
    };
    // Called inside run() once the transfer is over and its handle is free
    // again; it may add() more transfers. What it throws ends run().
    using Done = std::function<void(const Result&)>;

    // runtime_error "CURL init failed" when libcurl has no handle for us.
    // `limit` below 1 counts as 1.
    explicit TransferPool(Controller& controller, size_t limit = kDefaultLimit);
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // The user agent and time-outs every transfer carries from now on.
    void configure(const HttpSettings& settings);
    size_t limit() const { return slots_.size(); }

    // Queues a GET of `url` into `sink`, which must stay alive until `done`
    // was called or run() has thrown.
    void add(const std::string& url, Writer& sink, Done done);

    // Runs the queued transfers and those the handlers add until none is
    // left. On a cancel of the controller (UserCancelled, noticed within
    // about a tenth of a second) or anything a handler or the log throws,
    // every other transfer is dropped unfinished, with no handler called and
    // no pointer to a sink kept, before the exception leaves.
    void run();

    // Describes the outcome of the last finished transfer.
    const std::string& status_text() const { return status_text_; }

  private:
    struct Pending {
        std::string url;
        Writer* sink;
        Done done;
    };
    struct Slot;

    void start_pending();
    // Resumes the transfers paused by a full sink that has room again; true
    // while one is still waiting.
    bool resume_paused();
    void finish(Slot& slot, int curl_code);
    void drop_all();

    Controller& controller_;
    void* multi_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::deque<Pending> pending_;
    size_t running_ = 0;
    HttpSettings settings_;
    std::string status_text_;
};

}  // namespace orn::Updater
