#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "body.h"
#include "body_budget.h"
#include "platform/periodic_task.h"
#include "platform/streams.h"
#include "request_deadlines.h"
#include "store.h"

namespace orn::Server {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr size_t kBlockSize = 64 * 1024;
// A stalled or dripping reply is dropped after this long at the latest, so a
// test that forgets its client still ends.
constexpr auto kMaxStall = std::chrono::minutes(10);
// How often overdue requests are looked for: a request is dropped at most
// this much after its deadline.
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Printable ASCII only; everything else as \xHH, so requests cannot forge
// log lines.
std::string log_escape(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class StringWriter : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        text.append(static_cast<const char*>(data), n);
    }
    std::string text;
};

// A gzip member whose first deflate block has the reserved type: inflate
// fails on it however the client feeds it.
std::string corrupt_gzip() {
    std::string s("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    s.append(22, '\xff');
    return s;
}

// Same length as the real content once decompressed, but another hash.
std::string wrong_content(const StoreFile& object) {
    StringWriter plain;
    {
        GunzipWriter gunzip(plain);
        const std::string stored = Store::read_whole(object);
        gunzip.write(stored.data(), stored.size());
    }
    if (plain.text.empty()) {
        return "x";
    }
    plain.text[0] = static_cast<char>(plain.text[0] ^ 0x01);
    return plain.text;
}

// Per request: the target as sent and the upload collected so far.
struct RequestState {
    explicit RequestState(BodyBudget& budget) : share(budget) {}
    std::string target;    // percent-escapes undecoded, with the query
    bool started = false;  // the headers have been seen
    std::string body;
    BodyBudget::Share share;  // of the budget, for `body`
    bool too_big = false;
    bool over_budget = false;  // the body was dropped: others hold the budget
    bool counted = false;      // in the requests under way

    // Frees the body collected so far and the budget it held.
    void drop_body() {
        std::string().swap(body);
        share.release();
    }
};

}  // namespace

struct UpdateServer::Impl {
    ServerOptions options;
    Store store;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    // The lock also guards `deadlines` below.
    mutable std::mutex mutex;  // guards faults and the access log
    FaultSet faults;
    RequestDeadlines deadlines;
    BodyBudget bodies;
    std::unique_ptr<PeriodicTask> sweeper;  // drops the requests past their deadline
    RequestRecorder recorder;
    std::atomic<unsigned> under_way{0};
    std::atomic<unsigned> peak{0};

    explicit Impl(ServerOptions o)
        : options(std::move(o)),
          store(options.store),
          faults(options.faults),
          deadlines(std::chrono::seconds(options.request_timeout), &kernel_bytes_received),
          bodies(options.max_pending_bodies) {}

    // The faults in force for one request: the set given, plus the file's.
    FaultSet current_faults() {
        FaultSet set;
        {
            std::lock_guard lock(mutex);
            set = faults;
        }
        if (!options.fault_file.empty() && Store::file_size(options.fault_file)) {
            set.append(FaultSet::parse(Store::read_whole(options.fault_file)));
        }
        return set;
    }

    // A streamed body: the announced length, and where a fault ends it.
    struct Stream {
        Body body;
        uint64_t length = 0;
        uint64_t cut_at = kNever;
        uint64_t stall_at = kNever;
        uint64_t drip_ms = 0;  // 0: no drip
        std::chrono::steady_clock::time_point drip_until;
        Impl* server = nullptr;
    };

    // One byte after a pause of `drip_ms`: the body's, then filler, for as
    // long as the client reads (kMaxStall at the latest).
    static ssize_t drip(Stream& s, uint64_t pos, char* buf) {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.drip_ms);
        for (auto now = std::chrono::steady_clock::now(); now < due;
             now = std::chrono::steady_clock::now()) {
            if (s.server->stopping || now >= s.drip_until) {
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - now, std::chrono::milliseconds(20)));
        }
        if (pos >= s.length) {
            *buf = ' ';
            return 1;
        }
        try {
            return s.body.read(buf, 1) == 1 ? 1 : MHD_CONTENT_READER_END_WITH_ERROR;
        } catch (...) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }

    static ssize_t read_stream(void* cls, uint64_t pos, char* buf, size_t max) {
        auto& s = *static_cast<Stream*>(cls);
        if (s.server->stopping || pos >= s.cut_at) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (s.drip_ms > 0) {
            return drip(s, pos, buf);
        }
        if (pos >= s.stall_at) {
            const auto deadline = std::chrono::steady_clock::now() + kMaxStall;
            while (!s.server->stopping && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        const uint64_t end = std::min({s.length, s.cut_at, s.stall_at});
        const size_t n = static_cast<size_t>(std::min<uint64_t>(max, end - pos));
        if (n == 0) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        try {
            const size_t got = s.body.read(buf, n);
            return got == 0 ? MHD_CONTENT_READER_END_WITH_ERROR : static_cast<ssize_t>(got);
        } catch (...) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }

    static void free_stream(void* cls) { delete static_cast<Stream*>(cls); }

    static std::string client_address(MHD_Connection* c) {
        const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char host[NI_MAXHOST] = "-";
        if (info && info->client_addr) {
            const socklen_t len = info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                           : sizeof(sockaddr_in);
            if (getnameinfo(info->client_addr, len, host, sizeof host, nullptr, 0,
                            NI_NUMERICHOST) != 0) {
                std::strcpy(host, "-");
            }
        }
        return host;
    }

    static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
        list->emplace_back(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    // Queues `response` (taking it over), logs and records the request.
    MHD_Result respond(MHD_Connection* c, const char* method, const char* url,
                       const RequestState& st, int status, MHD_Response* response,
                       uint64_t length) {
        if (!response) {
            return MHD_NO;
        }
        if (options.record_requests) {
            RequestRecord rec;
            rec.method = method;
            rec.path = url;
            rec.body = st.too_big ? std::string() : st.body;
            rec.status = status;
            MHD_get_connection_values(c, MHD_HEADER_KIND, &collect, &rec.headers);
            MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collect, &rec.query);
            recorder.add(std::move(rec));
        }
        if (options.access_log) {
            const char* agent = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "User-Agent");
            const std::string line =
                client_address(c) + " \"" + log_escape(method) + " " +
                log_escape(st.target.empty() ? std::string_view(url) : st.target) + "\" " +
                std::to_string(status) + " " + std::to_string(length) + " \"" +
                (agent ? log_escape(agent) : std::string("-")) + "\"";
            std::lock_guard lock(mutex);
            options.access_log(line);
        }
        const MHD_Result r = MHD_queue_response(c, static_cast<unsigned>(status), response);
        MHD_destroy_response(response);
        return r;
    }

    MHD_Result respond_text(MHD_Connection* c, const char* method, const char* url,
                            const RequestState& st, int status, const std::string& text) {
        auto* response =
            MHD_create_response_from_buffer(text.size(), (void*)text.data(), MHD_RESPMEM_MUST_COPY);
        if (response) {
            MHD_add_response_header(response, "Content-Type", "text/plain");
        }
        return respond(c, method, url, st, status, response, text.size());
    }

    // Sends `body`, applying the length faults that match the request.
    MHD_Result respond_body(MHD_Connection* c, const char* method, const char* url,
                            const RequestState& st, const FaultSet& faults, std::string_view id,
                            std::unique_ptr<Stream> stream, const char* type) {
        stream->server = this;
        stream->length = stream->body.size();
        if (const auto* f = faults.find(FaultKind::truncate, url, id)) {
            stream->length = std::min(stream->length, f->value);
        }
        if (const auto* f = faults.find(FaultKind::cut, url, id)) {
            stream->cut_at = f->value;
        }
        if (const auto* f = faults.find(FaultKind::stall, url, id)) {
            stream->stall_at = f->value;
        }
        if (const auto* f = faults.find(FaultKind::drip, url, id)) {
            stream->drip_ms = f->value;
            stream->drip_until = std::chrono::steady_clock::now() + kMaxStall;
        }
        const uint64_t length = stream->length;
        // A drip has no end, so no length is announced (chunked).
        auto* response =
            MHD_create_response_from_callback(stream->drip_ms > 0 ? MHD_SIZE_UNKNOWN : length,
                                              kBlockSize, &read_stream, stream.get(), &free_stream);
        if (!response) {
            return MHD_NO;
        }
        stream.release();
        MHD_add_response_header(response, "Content-Type", type);
        return respond(c, method, url, st, 200, response, length);
    }

    MHD_Result serve_file(MHD_Connection* c, const char* method, const char* url,
                          const RequestState& st, const FaultSet& faults, std::string_view id,
                          const std::string& name, const char* type) {
        auto file = store.open(name);
        if (!file) {
            return respond_text(c, method, url, st, 404, "Not Found\n");
        }
        auto stream = std::make_unique<Stream>();
        if (faults.find(FaultKind::corrupt_gzip, url, id)) {
            stream->body.add_bytes(corrupt_gzip());
        } else if (faults.find(FaultKind::wrong_content, url, id)) {
            stream->body.add_bytes(wrong_content(*file));
        } else if (faults.find(FaultKind::truncate, url, id) ||
                   faults.find(FaultKind::cut, url, id) || faults.find(FaultKind::stall, url, id) ||
                   faults.find(FaultKind::drip, url, id)) {
            stream->body.add_file(store, name, file->size);
        } else {
            // The common case goes straight from the file (sendfile).
            auto* response = MHD_create_response_from_fd64(file->size, file->fd.get());
            if (!response) {
                return MHD_NO;
            }
            file->fd.release();  // the response closes it
            MHD_add_response_header(response, "Content-Type", type);
            return respond(c, method, url, st, 200, response, file->size);
        }
        return respond_body(c, method, url, st, faults, id, std::move(stream), type);
    }

    MHD_Result serve_bulk(MHD_Connection* c, const char* method, const char* url,
                          const RequestState& st, const FaultSet& faults) {
        if (st.too_big) {
            return respond_text(c, method, url, st, 413, "Request body too large\n");
        }
        std::vector<std::string> ids;
        try {
            ids = parse_bulk_body(st.body);
        } catch (const BadRequest& e) {
            return respond_text(c, method, url, st, 400, std::string(e.what()) + "\n");
        }
        if (ids.size() > options.max_ids) {
            return respond_text(c, method, url, st, 413, "Too many object ids\n");
        }
        if (faults.find(FaultKind::bulk_reverse, url, "")) {
            std::reverse(ids.begin(), ids.end());
        }
        auto stream = std::make_unique<Stream>();
        const UniqueFd root = store.open_root();
        for (const auto& id : ids) {
            const std::string name = Store::object_name(id);
            // Opened here to check it and again when the stream reaches it,
            // so a long stream holds one descriptor at a time.
            const auto file = Store::open_in(root, name);
            if (!file || faults.find(FaultKind::bulk_omit, url, id)) {
                continue;
            }
            std::string payload;
            if (faults.find(FaultKind::corrupt_gzip, url, id)) {
                payload = corrupt_gzip();
            } else if (faults.find(FaultKind::wrong_content, url, id)) {
                payload = wrong_content(*file);
            } else if (file->size <= std::numeric_limits<uint32_t>::max()) {
                stream->body.add_bytes(bulk_record_header(id, static_cast<uint32_t>(file->size)));
                stream->body.add_file(store, name, file->size);
                continue;
            } else {
                continue;  // cannot be framed; the client fetches it alone
            }
            stream->body.add_bytes(bulk_record_header(id, static_cast<uint32_t>(payload.size())));
            stream->body.add_bytes(std::move(payload));
        }
        return respond_body(c, method, url, st, faults, "", std::move(stream),
                            "application/octet-stream");
    }

    void count_start(RequestState& st) {
        st.counted = true;
        const unsigned now = ++under_way;
        unsigned seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }

    // The configured latency, cut short when the server stops.
    void delay() {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.latency_ms);
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - now, std::chrono::milliseconds(20)));
        }
    }

    MHD_Result dispatch(MHD_Connection* c, const char* method, const char* url,
                        const RequestState& st) {
        if (options.latency_ms > 0) {
            delay();
        }
        FaultSet faults;
        try {
            faults = current_faults();
        } catch (const std::exception& e) {
            return respond_text(c, method, url, st, 500, std::string(e.what()) + "\n");
        }
        const std::string_view path(url);
        const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
        const bool post = std::strcmp(method, "POST") == 0;
        constexpr std::string_view versions = "/zyt/versions/";
        constexpr std::string_view objects = "/zyt/objects/";

        std::string_view id;
        if (starts_with(path, objects) && path.size() == objects.size() + 67) {
            id = path.substr(objects.size() + 3);
        }
        if (const auto* f = faults.find(FaultKind::redirect, path, "")) {
            auto* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            const std::string to = f->to + std::string(path.substr(f->target.size()));
            MHD_add_response_header(response, "Location", to.c_str());
            return respond(c, method, url, st, 302, response, 0);
        }
        if (const auto* f = faults.find(FaultKind::status, path, id)) {
            auto* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            return respond(c, method, url, st, static_cast<int>(f->value), response, 0);
        }

        try {
            if (starts_with(path, versions)) {
                const std::string_view branch = path.substr(versions.size());
                if (!get) {
                    return respond_text(c, method, url, st, 405, "Method Not Allowed\n");
                }
                if (!is_branch_name(branch)) {
                    return respond_text(c, method, url, st, 400, "Bad branch name\n");
                }
                return serve_file(c, method, url, st, faults, "", Store::catalogue_name(branch),
                                  "application/json");
            }
            if (path == objects) {
                if (!post) {
                    return respond_text(c, method, url, st, 405, "Method Not Allowed\n");
                }
                return serve_bulk(c, method, url, st, faults);
            }
            if (starts_with(path, objects)) {
                if (!get) {
                    return respond_text(c, method, url, st, 405, "Method Not Allowed\n");
                }
                const std::string_view rest = path.substr(objects.size());
                if (rest.size() != 67 || rest[2] != '/' || !is_object_id(id) ||
                    rest.substr(0, 2) != id.substr(0, 2)) {
                    return respond_text(c, method, url, st, 400, "Bad object path\n");
                }
                return serve_file(c, method, url, st, faults, id, Store::object_name(id),
                                  "application/octet-stream");
            }
        } catch (const std::exception&) {
            return respond_text(c, method, url, st, 500, "Internal Server Error\n");
        }
        return respond_text(c, method, url, st, 404, "Not Found\n");
    }

    // An error reply after which the connection is closed: the rest of the
    // request, if any, is never read.
    MHD_Result refuse(MHD_Connection* c, const char* method, const char* url,
                      const RequestState& st, int status, const std::string& text) {
        auto* response =
            MHD_create_response_from_buffer(text.size(), (void*)text.data(), MHD_RESPMEM_MUST_COPY);
        if (response) {
            MHD_add_response_header(response, "Content-Type", "text/plain");
            MHD_add_response_header(response, "Connection", "close");
        }
        return respond(c, method, url, st, status, response, text.size());
    }

    // The headers are in: refuses what must not be read further, and takes
    // the budget for an announced body.
    MHD_Result check_headers(MHD_Connection* c, const char* method, const char* url,
                             RequestState& st) {
        const std::string_view target(st.target);
        if (has_control_character(target.substr(0, target.find('?')))) {
            return respond_text(c, method, url, st, 400, "Bad request path\n");
        }
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
        if (length && MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding")) {
            // Where the body ends is ambiguous; a proxy in front of us may
            // have decided otherwise (request smuggling).
            return refuse(c, method, url, st, 400,
                          "Both Content-Length and Transfer-Encoding in request for " +
                              log_escape(st.target) + "\n");
        }
        if (!length) {
            return MHD_YES;  // a chunked body takes the budget as it comes
        }
        const uint64_t size = std::strtoull(length, nullptr, 10);
        if (size > options.max_body) {
            // Refuse before reading the body.
            st.too_big = true;
            return respond_text(c, method, url, st, 413, "Request body too large\n");
        }
        if (!st.share.hold(size)) {
            st.over_budget = true;
            return refuse(c, method, url, st, 503, "Too many request bodies pending\n");
        }
        st.body.reserve(size);
        return MHD_YES;
    }

    // Keeps the next part of the body, within the request's and the
    // server's limits; past either the body is dropped and the rest ignored.
    void collect_upload(RequestState& st, const char* upload, size_t size) {
        if (st.too_big || st.over_budget) {
            return;
        }
        const uint64_t total = st.body.size() + size;
        if (total > options.max_body) {
            st.too_big = true;
            st.drop_body();
        } else if (!st.share.hold(total)) {
            st.over_budget = true;
            st.drop_body();
        } else {
            st.body.append(upload, size);
        }
    }

    static MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char* upload, size_t* upload_size, void** con_cls) {
        auto& self = *static_cast<Impl*>(cls);
        auto* st = static_cast<RequestState*>(*con_cls);
        if (!st) {
            st = new RequestState(self.bodies);  // when note_target could not make one
            *con_cls = st;
        }
        if (!st->started) {
            st->started = true;
            self.count_start(*st);
            // The request is under way: back from the idle time-out to the
            // short one, which watches the reply once the request is in.
            MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT,
                                      self.options.request_timeout);
            return self.check_headers(c, method, url, *st);
        }
        if (*upload_size > 0) {
            self.collect_upload(*st, upload, *upload_size);
            *upload_size = 0;
            return MHD_YES;
        }
        {
            std::lock_guard lock(self.mutex);
            self.deadlines.arrived(c);
        }
        if (st->over_budget) {
            return self.refuse(c, method, url, *st, 503, "Too many request bodies pending\n");
        }
        return self.dispatch(c, method, url, *st);
    }

    // Called with the request line, before the headers: keeps the target as
    // sent, since the url given to handle() is decoded and cut at a NUL.
    static void* note_target(void* cls, const char* uri, MHD_Connection* c) {
        auto& self = *static_cast<Impl*>(cls);
        {
            std::lock_guard lock(self.mutex);
            self.deadlines.request_line(c, RequestDeadlines::Clock::now());
        }
        try {
            auto st = std::make_unique<RequestState>(self.bodies);
            st->target = uri ? uri : "";
            return st.release();
        } catch (...) {
            return nullptr;
        }
    }

    static void completed(void* cls, MHD_Connection* c, void** con_cls,
                          MHD_RequestTerminationCode code) {
        auto& self = *static_cast<Impl*>(cls);
        auto* st = static_cast<RequestState*>(*con_cls);
        if (st && st->counted) {
            --self.under_way;
        }
        delete st;  // gives back its share of the body budget
        *con_cls = nullptr;
        {
            std::lock_guard lock(self.mutex);
            self.deadlines.answered(c);
        }
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            // Kept alive between requests: the long time-out until the next one.
            MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, self.options.idle_timeout);
        }
    }

    // Called before libmicrohttpd closes the socket, so the sweep never
    // shuts down a descriptor that has been reused.
    static void connection_event(void* cls, MHD_Connection* c, void**,
                                 MHD_ConnectionNotificationCode event) {
        auto& self = *static_cast<Impl*>(cls);
        std::lock_guard lock(self.mutex);
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (!info) {
                return;
            }
            try {
                self.deadlines.opened(c, info->connect_fd);
            } catch (const std::bad_alloc&) {
                ::shutdown(info->connect_fd, SHUT_RDWR);  // not without a deadline
            }
        } else {
            self.deadlines.closed(c);
        }
    }

    // Every sweep period until stop(): ends the connections whose request is
    // overdue. Shutting the socket down wakes the connection's thread, which
    // closes it.
    void sweep() {
        std::lock_guard lock(mutex);
        try {
            for (const int fd : deadlines.overdue(RequestDeadlines::Clock::now())) {
                ::shutdown(fd, SHUT_RDWR);
            }
        } catch (const std::bad_alloc&) {
            // the next sweep tries again
        }
    }
};

UpdateServer::UpdateServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateServer::~UpdateServer() {
    stop();
}

void UpdateServer::start() {
    if (impl_->daemon) {
        return;
    }
    const auto& o = impl_->options;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* addr = nullptr;
    // poll, not select: descriptors beyond FD_SETSIZE still work.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
    if (inet_pton(AF_INET, o.bind.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(o.port);
        addr = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, o.bind.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(o.port);
        addr = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("not an IP address: " + o.bind);
    }
    impl_->stopping = false;
    // A new connection gets the short time-out: it is waiting for its first
    // request. 0 leaves libmicrohttpd's own connection limit.
    const MHD_OptionItem limits[] = {
        {o.max_connections ? MHD_OPTION_CONNECTION_LIMIT : MHD_OPTION_END,
         static_cast<intptr_t>(o.max_connections), nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    impl_->daemon = MHD_start_daemon(
        flags, o.port, nullptr, nullptr, &Impl::handle, impl_.get(), MHD_OPTION_SOCK_ADDR, addr,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, impl_.get(), MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::connection_event, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK, &Impl::note_target,
        impl_.get(), MHD_OPTION_CONNECTION_TIMEOUT, o.request_timeout,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.max_connections_per_address, MHD_OPTION_ARRAY, limits,
        MHD_OPTION_END);
    if (!impl_->daemon) {
        throw std::runtime_error("can't listen on " + o.bind + " port " + std::to_string(o.port));
    }
    const auto* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    impl_->port = info ? info->port : o.port;
    try {
        impl_->sweeper =
            std::make_unique<PeriodicTask>(kSweepPeriod, [impl = impl_.get()] { impl->sweep(); });
    } catch (const std::system_error&) {
        stop();
        throw std::runtime_error("can't start the request time-out thread of the server on " +
                                 o.bind + " port " + std::to_string(impl_->port));
    }
}

void UpdateServer::stop() {
    if (!impl_->daemon) {
        return;
    }
    impl_->stopping = true;
    impl_->sweeper.reset();
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
}

uint16_t UpdateServer::port() const {
    return impl_->port;
}

std::string UpdateServer::base_url() const {
    const std::string& host = impl_->options.bind;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port) + "/";
}

void UpdateServer::set_faults(FaultSet faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults = std::move(faults);
}

std::vector<RequestRecord> UpdateServer::requests() const {
    return impl_->recorder.records();
}

void UpdateServer::clear_requests() {
    impl_->recorder.clear();
    impl_->peak = impl_->under_way.load();
}

unsigned UpdateServer::peak_requests() const {
    return impl_->peak;
}

}  // namespace orn::Server
