#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace orn::Updater {

namespace {

// Lives on the stack of one request; libcurl hands it to both callbacks.
struct WriteContext {
    WriteContext(Controller& c, Writer& s) : controller(c), sink(s) {}
    Controller& controller;
    Writer& sink;
    // What the sink (or the progress call) threw, rethrown unchanged once
    // libcurl has returned: a file error, a cancel, a database error...
    std::exception_ptr thrown;
    // A data error of the reply (bad gzip): this server failed, -2.
    std::runtime_error data_error{"unknown error"};
    bool cancelled = false;
};

size_t write_callback(char* data, size_t size, size_t count, void* userdata) {
    auto& ctx = *static_cast<WriteContext*>(userdata);
    const size_t n = size * count;
    // Nothing may escape into libcurl's C frames: every failure becomes a
    // short count, which aborts the transfer with CURLE_WRITE_ERROR.
    try {
        if (ctx.controller.is_cancelled()) {
            ctx.cancelled = true;
            return 0;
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
    auto& ctx = *static_cast<WriteContext*>(userdata);
    bool cancel = false;
    try {
        cancel = ctx.controller.is_cancelled();
    } catch (...) {
        cancel = false;
    }
    if (cancel) {
        ctx.cancelled = true;
        return 1;
    }
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void append_header(HeaderList& list, const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (!grown) {
        throw std::bad_alloc();
    }
    list.release();
    list.reset(grown);
}

// Where the authority ("user@host:port") of a URL starts and ends.
void authority_bounds(std::string_view url, size_t* start, size_t* end) {
    const size_t scheme = url.find("://");
    *start = scheme == std::string_view::npos ? 0 : scheme + 3;
    *end = std::min(url.find('/', *start), url.size());
}

// Credentials in a URL must not reach the log.
std::string without_credentials(std::string_view url) {
    size_t start = 0, end = 0;
    authority_bounds(url, &start, &end);
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    std::string result(url.substr(0, start));
    result += url.substr(start + at + 1);
    return result;
}

}  // namespace

HttpClient::HttpClient(Controller& controller) : controller_(controller), handle_(nullptr) {
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* curl = curl_easy_init();
    if (!curl) {
        curl_global_cleanup();
        throw std::runtime_error("CURL init failed");
    }
    handle_ = curl;
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Server URLs come from a downloaded catalogue: never let one (or a
    // redirect) reach a local file or another protocol, and end redirect loops.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    // Time-outs must not raise signals: the GUI runs a second thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    set_timeouts(kDefaultConnectTimeout, kDefaultStallTimeout);
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    curl_global_cleanup();
}

void HttpClient::set_user_agent(const std::string& agent) {
    const std::string full = agent + " " + curl_version();
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_USERAGENT, full.c_str());
}

void HttpClient::set_timeouts(long connect_seconds, long stall_seconds) {
    CURL* curl = static_cast<CURL*>(handle_);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall_seconds > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
}

int HttpClient::request(const std::string& url, Writer& sink, bool no_cache,
                        const std::string& post_body) {
    CURL* curl = static_cast<CURL*>(handle_);
    controller_.log_debug("Requesting %s", without_credentials(url).c_str());

    HeaderList headers;
    WriteContext ctx{controller_, sink};
    // The handle must not keep pointers to this call's header list, body and
    // context, whatever way the call ends: the next request would use them.
    struct ResetRequestOptions {
        CURL* curl;
        ~ResetRequestOptions() {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, nullptr);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        }
    } reset{curl};  // declared after `headers`: runs before the list is freed

    if (no_cache) {
        append_header(headers, "Cache-Control: no-cache");
        append_header(headers, "Pragma: no-cache");
    }
    if (!post_body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body.size()));
        append_header(headers, "Expect:");
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (headers) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);

    if (code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) {
        long response = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
        status_text_ = std::to_string(response) + " " + reason_phrase(response);
        controller_.log_debug("Reply: HTTP %s", status_text_.c_str());
        return static_cast<int>(response);
    }
    if (ctx.cancelled) {
        controller_.log_info("HTTP transfer was cancelled by the user.");
        throw UserCancelled();
    }
    if (code == CURLE_WRITE_ERROR) {
        if (ctx.thrown) {
            try {
                std::rethrow_exception(ctx.thrown);
            } catch (const FileError& e) {
                controller_.log_info("HTTP transfer was cancelled because of the file error: %s",
                                     e.what());
                throw;
            }
        }
        status_text_ = ctx.data_error.what();
        controller_.log_error("Write error: %s", status_text_.c_str());
        return -2;
    }
    status_text_ = curl_easy_strerror(code);
    controller_.log_error("Conection to server '%s' failed: %s", host_of(url).c_str(),
                          status_text_.c_str());
    return 503;
}

std::string HttpClient::host_of(std::string_view url) {
    size_t start = 0, end = 0;
    authority_bounds(url, &start, &end);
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
        default:
            return "";
    }
}

}  // namespace orn::Updater
