// Streaming reader of file lists: the per-module parts of a zipdb and the
// previous updater's "filecache.json". A list is one JSON array of entries,
// each [filename, filehash, filesize] or [filename, filehash, filesize,
// filetime]; sizes and times are non-negative integers (a fraction is cut
// toward zero). Objects, booleans and nulls are refused anywhere.
//
// Lists may come from a server, so every filename must be a plain relative
// path (is_safe_relative_name in platform/path.h) of at most
// kMaxFileNameBytes, and every filehash an object id (64 lowercase hex
// digits); anything else fails the whole parse before the consumer sees the
// entry. No token of the text may be longer than the longest valid one, so a
// hostile list fails within a chunk of it, in constant memory, and the parse
// stays linear in its input.
//
// One parser reads one document, on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/json_stream.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Updater {

// The longest file name accepted, in bytes of UTF-8.
inline constexpr size_t kMaxFileNameBytes = 4096;

class FileInfoParser : private JsonStreamHandler {
  public:
    struct Info {
        std::string filename;
        std::string filehash;
        int64_t filesize = 0;
        int64_t filetime = 0;  // 0 when the entry has none
    };
    using Consumer = std::function<void(const Info&)>;

    // `source` names the document in error messages (e.g. the member name).
    explicit FileInfoParser(Consumer consumer, std::string source = "file list");
    ~FileInfoParser() override = default;
    FileInfoParser(const FileInfoParser&) = delete;
    FileInfoParser& operator=(const FileInfoParser&) = delete;

    // Reads `reader` to its end in chunks of up to 64 KiB and calls the
    // consumer once per entry, in document order. Failures:
    // - std::runtime_error "invalid format" for a document that is valid JSON
    //   but no file list (an empty list included);
    // - JsonError with the JSON library's text for text that is not JSON;
    // - std::runtime_error "invalid file name in <source>: <name>" (name in
    //   printable form, or "longer than 4096 bytes");
    // - std::runtime_error "invalid file hash in <source>: <hash>" for a
    //   hash that is not an object id;
    // - std::runtime_error "invalid format" for any other token longer
    //   than the longest valid one;
    // - whatever the reader or the consumer throws, unchanged.
    // Entries delivered before a failure stay delivered. A second call throws
    // std::logic_error.
    void parse(Reader& reader);

  private:
    enum class State {
        Start,
        InList,
        ExpectName,
        ExpectHash,
        ExpectSize,
        ExpectTime,
        ExpectEnd,
        Done
    };
    // The list's grammar over the document's events; a refused event throws
    // "invalid format".
    void start_object() override;
    void key(std::string_view name) override;
    void end_object() override;
    void start_array() override;
    void end_array() override;
    void string(std::string_view value) override;
    void integer(int64_t value) override;
    void real(double value) override;
    void boolean(bool value) override;
    void null() override;

    // The state says what a token that grew too long was meant to be.
    [[noreturn]] void refuse_long_token() const;
    void deliver();

    Consumer consumer_;
    std::string source_;
    State state_ = State::Start;
    Info info_;
    uint64_t delivered_ = 0;
    bool used_ = false;
};

}  // namespace orn::Updater
