// The updater's only HTTP client: one libcurl easy handle, one request at a
// time, the body streamed into a Writer.
//
// Outcomes are an integer status: the response code when a server answered
// (4xx/5xx bodies are not delivered to the sink), -2 when the reply's data
// was bad for the sink (a GzipError), 503 when libcurl itself failed
// (connect, DNS, time-out, broken transfer). A cancel noticed through the
// controller throws UserCancelled; anything else the sink throws (a file
// error, a cancel of its own, a database error, any other exception) aborts
// the transfer and passes through unchanged once libcurl has returned.
// No retries and no server choice here: failover belongs to the callers.
//
// Main thread only. Holds a non-owning reference to the Controller, which
// must outlive it.
#pragma once

#include <string>
#include <string_view>

#include "controller/controller.h"
#include "net/slow_transfer.h"
#include "platform/streams.h"

namespace orn::Updater {

// What every request carries; the transfer pool copies it from the client.
struct HttpSettings {
    std::string user_agent;  // the full header value; empty: none sent
    long connect_timeout = 30;
    long stall_timeout = slow_transfer::kDefaultWindowSeconds;  // of the minimum rate
};

class HttpClient {
  public:
    // Defaults: give up connecting after 30 s, and drop a transfer that moves
    // less than 1 KiB/s for 30 s (slow_transfer.h says why).
    static constexpr long kDefaultConnectTimeout = 30;
    static constexpr long kDefaultStallTimeout = slow_transfer::kDefaultWindowSeconds;

    // runtime_error "CURL init failed" when libcurl has no handle for us.
    explicit HttpClient(Controller& controller);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sent as `agent`, a space and libcurl's version text.
    void set_user_agent(const std::string& agent);

    // Seconds. A connect time-out of 0 switches that limit off; the stall time
    // is the window of the minimum rate, which stays on whatever is given
    // (below 1: the default) and which ZYT_NET_SLOW_WINDOW may shorten. A
    // time-out is reported like any other transfer failure (503 and
    // libcurl's text).
    void set_timeouts(long connect_seconds, long stall_seconds);

    // GET when `post_body` is empty, else a form POST without the
    // "Expect: 100-continue" handshake. `no_cache` adds the no-cache headers.
    // Bytes received before a failure stay in the sink. Throws UserCancelled
    // when the controller reports a cancel (noticed within about a second,
    // also while no data arrives), what the sink threw, and what the log
    // throws. The handle keeps no pointer into this call however it ends.
    int request(const std::string& url, Writer& sink, bool no_cache, const std::string& post_body);

    const HttpSettings& settings() const { return settings_; }

    // Describes the outcome of the last request; empty before the first.
    const std::string& status_text() const { return status_text_; }
    // The same with the URL it came from ("URL: 404 Not Found", credentials
    // left out): the form for an error message.
    std::string failure_text() const;

    // The host part of a URL, port included; user credentials are left out.
    static std::string host_of(std::string_view url);

    // The standard reason phrase of an HTTP code, empty when unknown.
    static const char* reason_phrase(long code);

  private:
    Controller& controller_;
    void* handle_;
    void apply();

    HttpSettings settings_;
    std::string status_text_;
    std::string last_url_;
};

}  // namespace orn::Updater
