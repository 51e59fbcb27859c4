/*
 * Sends one blocking request at a time over a libcurl handle that lives as long as the client.
 * Agent and time-outs are kept in settings_ and written to the handle again whenever one of them
 * is set, so they carry over from request to request. What belongs to a single request (header
 * list, POST body, callbacks) is put on in request() and taken off again when it ends. The reply's
 * status is worked out by curl_transfer::outcome() while the request's Context still exists.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "net/curl_transfer.h"

namespace orn::Updater {

namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, which is the old pointer once the list has an
// entry. Ownership is therefore let go before reset(): resetting to the same pointer would free
// the list and keep it. On failure the old list stays with `list` and is freed there.
void append_header(HeaderList& list, const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (!grown) {
        throw std::bad_alloc();
    }
    list.release();
    list.reset(grown);
}

}  // namespace

HttpClient::HttpClient(Controller& controller) : controller_(controller), handle_(nullptr) {
    curl_global_init(CURL_GLOBAL_ALL);
    try {
        handle_ = curl_transfer::new_handle();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the global set-up is
        // undone here.
        curl_global_cleanup();
        throw;
    }
    set_timeouts(kDefaultConnectTimeout, kDefaultStallTimeout);
}

HttpClient::~HttpClient() {
    // The handle has to go first: libcurl's global state must outlast it.
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    curl_global_cleanup();
}

void HttpClient::set_user_agent(const std::string& agent) {
    settings_.user_agent = agent + " " + curl_version();
    apply();
}

void HttpClient::set_timeouts(long connect_seconds, long stall_seconds) {
    settings_.connect_timeout = connect_seconds;
    settings_.stall_timeout = stall_seconds;
    apply();
}

void HttpClient::apply() {
    curl_transfer::apply_settings(static_cast<CURL*>(handle_), settings_.user_agent,
                                  settings_.connect_timeout, settings_.stall_timeout);
}

int HttpClient::request(const std::string& url, Writer& sink, bool no_cache,
                        const std::string& post_body) {
    CURL* curl = static_cast<CURL*>(handle_);
    last_url_ = curl_transfer::without_credentials(url);
    controller_.log_debug("Requesting %s", last_url_.c_str());

    HeaderList headers;
    // A new Context for each request, so no cancel or exception of an earlier one is seen.
    // pausable stays false: curl_easy_perform blocks, and nothing here would resume a paused
    // transfer.
    curl_transfer::Context ctx{controller_, sink};
    // The handle must not keep pointers to this call's header list, body and
    // context, whatever way the call ends: the next request would use them.
    struct ResetRequestOptions {
        CURL* curl;
        ~ResetRequestOptions() {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
            // Comes after POSTFIELDS because setting that option switches the handle to POST.
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_transfer::detach(curl);
        }
    } reset{curl};  // declared after `headers`: runs before the list is freed

    if (no_cache) {
        append_header(headers, "Cache-Control: no-cache");
        append_header(headers, "Pragma: no-cache");
    }
    if (!post_body.empty()) {
        // libcurl keeps only this pointer, so post_body has to stay unchanged until
        // curl_easy_perform returns; the size is passed so that it need not look for a terminating
        // zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body.size()));
        // A header name with nothing after the colon tells libcurl to leave that header out.
        append_header(headers, "Expect:");
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (headers) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());

    curl_transfer::attach(curl, ctx);

    const CURLcode code = curl_easy_perform(curl);
    return curl_transfer::outcome(controller_, curl, code, ctx, url, status_text_);
}

std::string HttpClient::failure_text() const {
    return last_url_ + ": " + status_text_;
}

std::string HttpClient::host_of(std::string_view url) {
    size_t start = 0, end = 0;
    curl_transfer::authority_bounds(url, &start, &end);
    std::string_view host = url.substr(start, end - start);
    const size_t at = host.rfind('@');
    if (at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    return std::string(host);
}

const char* HttpClient::reason_phrase(long code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        // Never null, because outcome() appends the result to a string: an unlisted code such as
        // 206 gives "206 " with nothing after the space.
        default:
            return "";
    }
}

}  // namespace orn::Updater
