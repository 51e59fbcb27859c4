/*
 * Drives one libcurl transfer from the set-up of its handle to the status the caller gets.
 * new_handle() and apply_settings() put the lasting options on a handle; attach() then ties it to
 * a Context for one transfer. While libcurl runs, the two callbacks can only return numbers, so
 * they note a cancel, a bad reply or an exception in that Context. outcome() reads those notes
 * together with libcurl's code, so it has to run while the Context is alive.
 */
#include "net/curl_transfer.h"

#include <algorithm>

#include "net/http_client.h"
#include "net/slow_transfer.h"

namespace orn::Updater::curl_transfer {

namespace {

size_t write_callback(char* data, size_t size, size_t count, void* userdata) {
    auto& ctx = *static_cast<Context*>(userdata);
    const size_t n = size * count;
    // Nothing may escape into libcurl's C frames: every failure becomes a
    // short count, which aborts the transfer with CURLE_WRITE_ERROR.
    try {
        if (ctx.controller.is_cancelled()) {
            ctx.cancelled = true;
            return 0;
        }
        // The sink is asked before it gets the bytes because libcurl offers the whole block again
        // after a pause: writing first would store it twice.
        if (ctx.pausable && ctx.sink.full(n)) {
            ctx.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        ctx.sink.write(data, n);
        ctx.controller.add_progress(n);
        return n;
    } catch (const GzipError& e) {
        ctx.data_error = e;
    } catch (...) {
        ctx.thrown = std::current_exception();
    }
    return 0;
}

// Called by libcurl about once a second even while nothing arrives, so a
// cancel is noticed on a stalled or slow connection too.
int progress_callback(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ctx = *static_cast<Context*>(userdata);
    bool cancel = false;
    try {
        cancel = ctx.controller.is_cancelled();
    } catch (...) {
        // A failed check counts as no cancel and the transfer goes on; the next body data makes
        // write_callback ask again and keep what that call throws.
        cancel = false;
    }
    if (cancel) {
        ctx.cancelled = true;
        return 1;
    }
    return 0;
}

}  // namespace

CURL* new_handle() {
    CURL* curl = curl_easy_init();
    if (!curl) {
        throw std::runtime_error("CURL init failed");
    }
    // A reply of 400 or above ends as CURLE_HTTP_RETURNED_ERROR without its body reaching
    // write_callback; outcome() still treats it as an answer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Server URLs come from a downloaded catalogue: never let one (or a
    // redirect) reach a local file or another protocol, and end redirect loops.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    // Time-outs must not raise signals: the GUI runs a second thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Larger reads mean fewer calls through the sink chain for large objects.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    return curl;
}

void apply_settings(CURL* curl, const std::string& full_agent, long connect_seconds,
                    long stall_seconds) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, full_agent.empty() ? nullptr : full_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, slow_transfer::kFloorBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, slow_transfer::effective_window(stall_seconds));
}

void attach(CURL* curl, Context& ctx) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
    // libcurl skips the progress callback unless NOPROGRESS is 0; without this line a cancel would
    // go unnoticed while no body data comes in.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void detach(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
}

int outcome(Controller& controller, CURL* curl, CURLcode code, Context& ctx, const std::string& url,
            std::string& status_text) {
    if (code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) {
        long response = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
        status_text = std::to_string(response) + " " + HttpClient::reason_phrase(response);
        controller.log_debug("Reply: HTTP %s", status_text.c_str());
        return static_cast<int>(response);
    }
    // Tested before the write error because a cancel seen in write_callback also ends as
    // CURLE_WRITE_ERROR; one seen in progress_callback ends as CURLE_ABORTED_BY_CALLBACK.
    if (ctx.cancelled) {
        controller.log_info("HTTP transfer was cancelled by the user.");
        throw UserCancelled();
    }
    if (code == CURLE_WRITE_ERROR) {
        if (ctx.thrown) {
            try {
                // Only a FileError is logged here; any other exception type matches no handler and
                // leaves at once, unchanged.
                std::rethrow_exception(ctx.thrown);
            } catch (const FileError& e) {
                controller.log_info("HTTP transfer was cancelled because of the file error: %s",
                                    e.what());
                throw;
            }
        }
        status_text = ctx.data_error.what();
        controller.log_error("Write error: %s", status_text.c_str());
        return -2;
    }
    status_text = curl_easy_strerror(code);
    controller.log_error("Connection to server '%s' failed: %s", HttpClient::host_of(url).c_str(),
                         status_text.c_str());
    return 503;
}

void authority_bounds(std::string_view url, size_t* start, size_t* end) {
    const size_t scheme = url.find("://");
    *start = scheme == std::string_view::npos ? 0 : scheme + 3;
    *end = std::min(url.find('/', *start), url.size());
}

std::string without_credentials(std::string_view url) {
    size_t start = 0, end = 0;
    authority_bounds(url, &start, &end);
    // The last '@' of the authority counts, so one inside a password does not cut too early, and
    // one in the path is not looked at.
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    std::string result(url.substr(0, start));
    result += url.substr(start + at + 1);
    return result;
}

}  // namespace orn::Updater::curl_transfer
