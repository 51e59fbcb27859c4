#include "engine/file_info_parser.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace orn::Updater {

namespace {

constexpr uint32_t kChunk = 65536;

// No token may be longer than the longest valid one. Strings: every byte of
// a name may be written as a six-character \uXXXX escape. Numbers: longer
// than any a list needs (sizes and times have at most 20 digits); other
// words are refused by the JSON parser anyway.
constexpr JsonStreamLimits kLimits{6 * kMaxFileNameBytes, 256};

// How much of a refused hash a message shows.
constexpr size_t kShownHash = 80;

[[noreturn]] void invalid_format() {
    throw std::runtime_error("invalid format");
}

std::runtime_error long_name_error(const std::string& source) {
    return std::runtime_error("invalid file name in " + source + ": longer than " +
                              std::to_string(kMaxFileNameBytes) + " bytes");
}

}  // namespace

FileInfoParser::FileInfoParser(Consumer consumer, std::string source)
    : consumer_(std::move(consumer)), source_(std::move(source)) {}

void FileInfoParser::parse(Reader& reader) {
    if (used_) throw std::logic_error("FileInfoParser parses one document");
    used_ = true;
    JsonStreamParser stream(*this, kLimits);
    std::vector<char> buffer(kChunk);
    // Read until the reader reports its end: a short chunk is not proof of
    // the end for every Reader.
    while (true) {
        const uint32_t got = reader.read(buffer.data(), kChunk);
        if (got == 0) break;
        try {
            stream.feed(buffer.data(), got);
        } catch (const JsonTokenTooLong&) {
            refuse_long_token();
        }
    }
    stream.finish();
}

void FileInfoParser::refuse_long_token() const {
    // Everything before the token has been parsed, so the state says what
    // the token was meant to be.
    if (state_ == State::ExpectName) throw long_name_error(source_);
    if (state_ == State::ExpectHash) {
        throw std::runtime_error("invalid file hash in " + source_ + ": longer than 64 digits");
    }
    invalid_format();
}

// Objects, booleans and nulls have no place in a list.
void FileInfoParser::start_object() {
    invalid_format();
}
void FileInfoParser::key(std::string_view) {
    invalid_format();
}
void FileInfoParser::end_object() {
    invalid_format();
}
void FileInfoParser::boolean(bool) {
    invalid_format();
}
void FileInfoParser::null() {
    invalid_format();
}

void FileInfoParser::start_array() {
    switch (state_) {
        case State::Start:
            state_ = State::InList;
            return;
        case State::InList:
            info_ = Info{};
            state_ = State::ExpectName;
            return;
        default:
            invalid_format();
    }
}

void FileInfoParser::end_array() {
    switch (state_) {
        case State::InList:
            // The end of the whole list; a list without entries is refused.
            state_ = State::Done;
            if (delivered_ == 0) invalid_format();
            return;
        case State::ExpectTime:
        case State::ExpectEnd:
            state_ = State::InList;
            deliver();
            return;
        default:
            invalid_format();
    }
}

void FileInfoParser::string(std::string_view value) {
    switch (state_) {
        case State::ExpectName:
            if (value.empty()) invalid_format();
            if (value.size() > kMaxFileNameBytes) throw long_name_error(source_);
            if (!is_safe_relative_name(value))
                throw std::runtime_error("invalid file name in " + source_ + ": " +
                                         printable(value));
            info_.filename = value;
            state_ = State::ExpectHash;
            return;
        case State::ExpectHash:
            if (value.empty()) invalid_format();
            if (!is_object_id(value)) {
                throw std::runtime_error("invalid file hash in " + source_ + ": " +
                                         printable(value.substr(0, kShownHash)));
            }
            info_.filehash = value;
            state_ = State::ExpectSize;
            return;
        default:
            invalid_format();
    }
}

void FileInfoParser::integer(int64_t value) {
    if (value < 0) invalid_format();
    switch (state_) {
        case State::ExpectSize:
            info_.filesize = value;
            state_ = State::ExpectTime;
            return;
        case State::ExpectTime:
            info_.filetime = value;
            state_ = State::ExpectEnd;
            return;
        default:
            invalid_format();
    }
}

void FileInfoParser::real(double value) {
    // Truncation toward zero; a value outside 64 bits has no integer form.
    // (A NaN fails both comparisons.)
    if (!(value > -1.0 && value < 9223372036854775808.0)) invalid_format();
    integer(static_cast<int64_t>(value));
}

void FileInfoParser::deliver() {
    consumer_(info_);
    ++delivered_;
}

}  // namespace orn::Updater
