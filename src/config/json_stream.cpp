#include "config/json_stream.h"

#include <yajl/yajl_parse.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace orn::Updater {

namespace {

// Bounds every token before yajl sees it. This is only a length count:
// yajl still judges the syntax.
class TokenBound {
  public:
    explicit TokenBound(const JsonStreamLimits& limits) : limits_(limits) {}

    // How many bytes of `text` keep every token within its bound: all of
    // them, or the count before the byte that crosses a bound.
    size_t accept(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            switch (mode_) {
                case Mode::Between:
                    if (c == '"') {
                        mode_ = Mode::String;
                        length_ = 0;
                    } else if (!is_delimiter(c)) {
                        mode_ = Mode::Word;
                        length_ = 1;
                        if (length_ > limits_.max_word_bytes) return fail(i, "number or literal");
                    }
                    break;
                case Mode::Word:
                    if (c == '"' || is_delimiter(c)) {
                        mode_ = c == '"' ? Mode::String : Mode::Between;
                        length_ = 0;
                    } else if (++length_ > limits_.max_word_bytes) {
                        return fail(i, "number or literal");
                    }
                    break;
                case Mode::String:
                case Mode::Escape:
                    if (mode_ == Mode::String && c == '"') {
                        mode_ = Mode::Between;
                        break;
                    }
                    mode_ = mode_ == Mode::String && c == '\\' ? Mode::Escape : Mode::String;
                    if (++length_ > limits_.max_string_bytes) return fail(i, "string");
                    break;
            }
        }
        return length;
    }

    // What crossed its bound, once accept() returned short.
    const std::string& overlong() const { return overlong_; }

  private:
    enum class Mode { Between, String, Escape, Word };
    static bool is_delimiter(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']' ||
               c == '{' || c == '}' || c == ',' || c == ':';
    }
    size_t fail(size_t at, const char* what) {
        const size_t bound =
            mode_ == Mode::Word ? limits_.max_word_bytes : limits_.max_string_bytes;
        overlong_ = std::string(what) + " longer than " + std::to_string(bound) + " bytes";
        return at;
    }

    JsonStreamLimits limits_;
    Mode mode_ = Mode::Between;
    size_t length_ = 0;
    std::string overlong_;
};

}  // namespace

struct JsonStreamParser::State {
    State(JsonStreamHandler& h, const JsonStreamLimits& limits) : handler(h), bound(limits) {}
    ~State() {
        if (handle) yajl_free(handle);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // yajl is C: nothing may unwind through it. Each trampoline turns an
    // exception into a refusal and keeps it for check() to rethrow.
    template <typename F>
    static int guard(void* ctx, F&& call) {
        auto* self = static_cast<State*>(ctx);
        try {
            call(self->handler);
            return 1;
        } catch (...) {
            self->pending = std::current_exception();
            return 0;
        }
    }
    static std::string_view text(const unsigned char* s, size_t n) {
        return {reinterpret_cast<const char*>(s), n};
    }
    static int on_null(void* ctx) {
        return guard(ctx, [](JsonStreamHandler& h) { h.null(); });
    }
    static int on_boolean(void* ctx, int v) {
        return guard(ctx, [v](JsonStreamHandler& h) { h.boolean(v != 0); });
    }
    static int on_integer(void* ctx, long long v) {
        return guard(ctx, [v](JsonStreamHandler& h) { h.integer(v); });
    }
    static int on_double(void* ctx, double v) {
        return guard(ctx, [v](JsonStreamHandler& h) { h.real(v); });
    }
    static int on_string(void* ctx, const unsigned char* s, size_t n) {
        return guard(ctx, [s, n](JsonStreamHandler& h) { h.string(text(s, n)); });
    }
    static int on_start_map(void* ctx) {
        return guard(ctx, [](JsonStreamHandler& h) { h.start_object(); });
    }
    static int on_map_key(void* ctx, const unsigned char* s, size_t n) {
        return guard(ctx, [s, n](JsonStreamHandler& h) { h.key(text(s, n)); });
    }
    static int on_end_map(void* ctx) {
        return guard(ctx, [](JsonStreamHandler& h) { h.end_object(); });
    }
    static int on_start_array(void* ctx) {
        return guard(ctx, [](JsonStreamHandler& h) { h.start_array(); });
    }
    static int on_end_array(void* ctx) {
        return guard(ctx, [](JsonStreamHandler& h) { h.end_array(); });
    }

    // Every event has a handler: yajl silently skips events without one.
    static constexpr yajl_callbacks table = {
        on_null,         // null
        on_boolean,      // boolean
        on_integer,      // integer
        on_double,       // double
        nullptr,         // number: integers and doubles arrive separately
        on_string,       // string
        on_start_map,    // start_map
        on_map_key,      // map_key
        on_end_map,      // end_map
        on_start_array,  // start_array
        on_end_array,    // end_array
    };

    // Turns a yajl status into an exception; returns on success.
    void check(yajl_status status, const char* text, size_t length) {
        if (status == yajl_status_ok) return;
        spent = true;
        if (status == yajl_status_client_canceled && pending) {
            std::rethrow_exception(std::exchange(pending, nullptr));
        }
        auto* bytes = reinterpret_cast<const unsigned char*>(text);
        unsigned char* message = yajl_get_error(handle, 0, bytes, length);
        std::string what = message ? reinterpret_cast<const char*>(message) : "parse error";
        if (message) yajl_free_error(handle, message);
        // yajl ends its text with a line break.
        while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
        throw JsonError(what);
    }

    void require_usable() const {
        if (spent) throw std::logic_error("JsonStreamParser used after the end of its document");
    }

    JsonStreamHandler& handler;
    TokenBound bound;
    yajl_handle handle = nullptr;
    // Thrown by the handler inside a yajl callback; rethrown by check().
    std::exception_ptr pending;
    bool spent = false;
};

JsonStreamParser::JsonStreamParser(JsonStreamHandler& handler, JsonStreamLimits limits)
    : state_(std::make_unique<State>(handler, limits)) {
    state_->handle = yajl_alloc(&State::table, nullptr, state_.get());
    if (!state_->handle) throw std::bad_alloc();
}

JsonStreamParser::~JsonStreamParser() = default;

void JsonStreamParser::feed(const char* data, size_t size) {
    State& s = *state_;
    s.require_usable();
    const size_t fine = s.bound.accept(data, size);
    // The text before the long token goes through yajl first: events and
    // errors in front of it come out as they would without it.
    if (fine > 0) {
        s.check(yajl_parse(s.handle, reinterpret_cast<const unsigned char*>(data), fine), data,
                fine);
    }
    if (fine < size) {
        s.spent = true;
        throw JsonTokenTooLong(s.bound.overlong());
    }
}

void JsonStreamParser::finish() {
    State& s = *state_;
    s.require_usable();
    s.check(yajl_complete_parse(s.handle), nullptr, 0);
    s.spent = true;
}

}  // namespace orn::Updater
