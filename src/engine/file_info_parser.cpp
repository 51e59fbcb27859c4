#include "engine/file_info_parser.h"

#include <yajl/yajl_parse.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace orn::Updater {

namespace {

constexpr uint32_t kChunk = 65536;

// Raw bytes between the quotes of the longest valid string: every byte of a
// name may be written as a six-character \uXXXX escape.
constexpr size_t kMaxStringToken = 6 * kMaxFileNameBytes;
// Longer than any number a list needs (sizes and times have at most 20
// digits); other words are refused by yajl anyway.
constexpr size_t kMaxWordToken = 256;

// How much of a refused hash a message shows.
constexpr size_t kShownHash = 80;

std::runtime_error long_name_error(const std::string& source) {
    return std::runtime_error("invalid file name in " + source + ": longer than " +
                              std::to_string(kMaxFileNameBytes) + " bytes");
}

}  // namespace

// Bounds every token before yajl sees it. yajl keeps a token that spans two
// chunks in a buffer and lexes it again from its start with every further
// chunk, so one long string costs time quadratic in its length and memory
// in proportion to it. With tokens bounded, a chunk costs at most the bound
// extra. This is only a length count: yajl still judges the syntax.
class FileInfoParser::TokenBound {
  public:
    // How many bytes of `text` keep every token within its bound: all of
    // them, or the count before the byte that crosses a bound.
    size_t accept(const unsigned char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = text[i];
            switch (mode_) {
                case Mode::Between:
                    if (c == '"') {
                        mode_ = Mode::String;
                        length_ = 0;
                    } else if (!is_delimiter(c)) {
                        mode_ = Mode::Word;
                        length_ = 1;
                    }
                    break;
                case Mode::Word:
                    if (c == '"' || is_delimiter(c)) {
                        mode_ = c == '"' ? Mode::String : Mode::Between;
                        length_ = 0;
                    } else if (++length_ > kMaxWordToken) {
                        return i;
                    }
                    break;
                case Mode::String:
                case Mode::Escape:
                    if (mode_ == Mode::String && c == '"') {
                        mode_ = Mode::Between;
                        break;
                    }
                    mode_ = mode_ == Mode::String && c == '\\' ? Mode::Escape : Mode::String;
                    if (++length_ > kMaxStringToken) return i;
                    break;
            }
        }
        return length;
    }

  private:
    enum class Mode { Between, String, Escape, Word };
    static bool is_delimiter(unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']' ||
               c == '{' || c == '}' || c == ',' || c == ':';
    }

    Mode mode_ = Mode::Between;
    size_t length_ = 0;
};

// yajl is C: nothing may unwind through it. Each trampoline turns an
// exception into a refusal and leaves it for parse() to rethrow.
struct FileInfoParser::Callbacks {
    template <typename F>
    static int guard(void* ctx, F&& handler) {
        auto* self = static_cast<FileInfoParser*>(ctx);
        try {
            return handler(*self) ? 1 : 0;
        } catch (...) {
            self->pending_ = std::current_exception();
            return 0;
        }
    }
    static int refuse(void*) { return 0; }
    static int refuse_bool(void*, int) { return 0; }
    static int refuse_key(void*, const unsigned char*, size_t) { return 0; }
    static int integer(void* ctx, long long v) {
        return guard(ctx, [v](FileInfoParser& p) { return p.on_integer(v); });
    }
    static int real(void* ctx, double v) {
        return guard(ctx, [v](FileInfoParser& p) { return p.on_double(v); });
    }
    static int string(void* ctx, const unsigned char* s, size_t n) {
        return guard(ctx, [s, n](FileInfoParser& p) {
            return p.on_string(std::string_view(reinterpret_cast<const char*>(s), n));
        });
    }
    static int start_array(void* ctx) {
        return guard(ctx, [](FileInfoParser& p) { return p.on_start_array(); });
    }
    static int end_array(void* ctx) {
        return guard(ctx, [](FileInfoParser& p) { return p.on_end_array(); });
    }

    // Every event has a handler: yajl silently accepts events without one.
    static constexpr yajl_callbacks table = {
        refuse,       // null
        refuse_bool,  // boolean
        integer,      // integer
        real,         // double
        nullptr,      // number: integers and doubles arrive separately
        string,       // string
        refuse,       // start_map
        refuse_key,   // map_key
        refuse,       // end_map
        start_array,  // start_array
        end_array,    // end_array
    };
};

FileInfoParser::FileInfoParser(Consumer consumer, std::string source)
    : consumer_(std::move(consumer)), source_(std::move(source)) {
    handle_ = yajl_alloc(&Callbacks::table, nullptr, this);
    if (!handle_) throw std::bad_alloc();
}

FileInfoParser::~FileInfoParser() {
    yajl_free(handle_);
}

void FileInfoParser::parse(Reader& reader) {
    if (used_) throw std::logic_error("FileInfoParser parses one document");
    used_ = true;
    std::vector<unsigned char> buffer(kChunk);
    TokenBound bound;
    // Read until the reader reports its end: a short chunk is not proof of
    // the end for every Reader.
    while (true) {
        const uint32_t got = reader.read(buffer.data(), kChunk);
        if (got == 0) break;
        feed(bound, buffer.data(), got);
    }
    check(yajl_complete_parse(handle_), nullptr, 0);
}

void FileInfoParser::feed(TokenBound& bound, const unsigned char* text, size_t length) {
    const size_t fine = bound.accept(text, length);
    // The text before the long token goes through yajl first: entries and
    // errors in front of it come out as they would without it.
    if (fine > 0) check(yajl_parse(handle_, text, fine), text, fine);
    if (fine < length) refuse_long_token();
}

void FileInfoParser::refuse_long_token() {
    // yajl has seen everything before the token, so the state says what
    // the token was meant to be.
    if (state_ == State::ExpectName) throw long_name_error(source_);
    if (state_ == State::ExpectHash) {
        throw std::runtime_error("invalid file hash in " + source_ + ": longer than 64 digits");
    }
    throw std::runtime_error("invalid format");
}

void FileInfoParser::check(int status, const unsigned char* text, size_t length) {
    if (status == yajl_status_ok) return;
    if (status == yajl_status_client_canceled) {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
        throw std::runtime_error("invalid format");
    }
    unsigned char* message = yajl_get_error(handle_, 0, text, length);
    std::string what = message ? reinterpret_cast<const char*>(message) : "parse error";
    if (message) yajl_free_error(handle_, message);
    // yajl ends its text with a line break.
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
    throw std::runtime_error(what);
}

bool FileInfoParser::on_start_array() {
    switch (state_) {
        case State::Start:
            state_ = State::InList;
            return true;
        case State::InList:
            info_ = Info{};
            state_ = State::ExpectName;
            return true;
        default:
            return false;
    }
}

bool FileInfoParser::on_end_array() {
    switch (state_) {
        case State::InList:
            // The end of the whole list; a list without entries is refused.
            state_ = State::Done;
            return delivered_ > 0;
        case State::ExpectTime:
        case State::ExpectEnd:
            state_ = State::InList;
            return deliver();
        default:
            return false;
    }
}

bool FileInfoParser::on_string(std::string_view value) {
    switch (state_) {
        case State::ExpectName:
            if (value.empty()) return false;
            if (value.size() > kMaxFileNameBytes) throw long_name_error(source_);
            if (!is_safe_relative_name(value))
                throw std::runtime_error("invalid file name in " + source_ + ": " +
                                         printable(value));
            info_.filename = value;
            state_ = State::ExpectHash;
            return true;
        case State::ExpectHash:
            if (value.empty()) return false;
            if (!is_object_id(value)) {
                throw std::runtime_error("invalid file hash in " + source_ + ": " +
                                         printable(value.substr(0, kShownHash)));
            }
            info_.filehash = value;
            state_ = State::ExpectSize;
            return true;
        default:
            return false;
    }
}

bool FileInfoParser::on_integer(long long value) {
    if (value < 0) return false;
    switch (state_) {
        case State::ExpectSize:
            info_.filesize = value;
            state_ = State::ExpectTime;
            return true;
        case State::ExpectTime:
            info_.filetime = value;
            state_ = State::ExpectEnd;
            return true;
        default:
            return false;
    }
}

bool FileInfoParser::on_double(double value) {
    // Truncation toward zero; a value outside 64 bits has no integer form.
    // (A NaN fails both comparisons.)
    if (!(value > -1.0 && value < 9223372036854775808.0)) return false;
    return on_integer(static_cast<long long>(value));
}

bool FileInfoParser::deliver() {
    if (info_.filename.empty() || info_.filehash.empty()) return false;
    consumer_(info_);
    ++delivered_;
    return true;
}

}  // namespace orn::Updater
