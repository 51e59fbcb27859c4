// What the HTTP client and the transfer pool share about one libcurl easy
// transfer: the handle's fixed options, the callbacks that feed a Writer and
// poll the controller, and how a finished transfer becomes a status (see
// http_client.h for the meaning of the numbers). Net layer only.
//
// Main thread only, like both users.
#pragma once

#include <curl/curl.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "platform/streams.h"

namespace orn::Updater::curl_transfer {

// Lives as long as one transfer; libcurl hands it to both callbacks.
struct Context {
    Context(Controller& c, Writer& s) : controller(c), sink(s) {}
    Controller& controller;
    Writer& sink;
    // What the sink (or the progress call) threw, rethrown unchanged once
    // libcurl has returned: a file error, a cancel, a database error...
    std::exception_ptr thrown;
    // A data error of the reply (bad gzip): this server failed, -2.
    std::runtime_error data_error{"unknown error"};
    bool cancelled = false;
    // Set by a driver that can resume the transfer: a full sink then pauses
    // it (the bytes are offered again on resume) instead of blocking.
    bool pausable = false;
    bool paused = false;
};

// The receive buffer per handle, the most libcurl's documentation promises
// everywhere; also the most one call of the body callback delivers.
inline constexpr long kReceiveBuffer = 512 * 1024;

// A new easy handle with the options every request of the updater has;
// runtime_error "CURL init failed" when libcurl has none.
CURL* new_handle();

// `full_agent` is sent as is; a connect time-out of 0 waits as long as the
// system does. `stall_seconds` is the window of the minimum rate, as
// slow_transfer::effective_window takes it: it cannot be switched off.
void apply_settings(CURL* curl, const std::string& full_agent, long connect_seconds,
                    long stall_seconds);

// Points the handle's body and progress callbacks at `ctx`; detach() takes
// them back, so the handle keeps no pointer into a finished transfer.
void attach(CURL* curl, Context& ctx);
void detach(CURL* curl);

// The status of a transfer that ended with `code`, logged and kept in
// `status_text`: the response code, -2 for bad data, 503 for a failure of
// libcurl. Throws UserCancelled for a cancel and rethrows what the sink threw.
int outcome(Controller& controller, CURL* curl, CURLcode code, Context& ctx, const std::string& url,
            std::string& status_text);

// The URL for the log: user credentials are left out.
std::string without_credentials(std::string_view url);

// Where the authority ("user@host:port") of a URL starts and ends.
void authority_bounds(std::string_view url, size_t* start, size_t* end);

}  // namespace orn::Updater::curl_transfer
