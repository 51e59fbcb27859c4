// Event-by-event reading of JSON documents too large for a tree (the file
// lists of a zipdb hold hundreds of thousands of entries). The text is fed
// in chunks of any size; a handler receives one call per event, in document
// order, and keeps whatever it needs. The JSON library stays inside
// json_stream.cpp.
//
// Every token is length-bounded before the library sees it: the library
// keeps a token that spans chunks and lexes it again from its start with
// every further chunk, so one long string would cost time quadratic in its
// length and memory in proportion to it. A token longer than its bound fails
// the parse at the chunk where it crosses the bound, in constant memory.
//
// Comments are refused: the documents read this way are written by programs.
// One parser reads one document, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "config/json.h"

namespace orn::Updater {

// Receives the events of one document. Every event must be handled: a
// handler refuses one by throwing, and the exception leaves the parser's
// feed() or finish() unchanged (nothing unwinds through the library). The
// texts handed over are UTF-8 with escapes resolved and are valid only
// during the call.
class JsonStreamHandler {
  public:
    virtual ~JsonStreamHandler() = default;

    virtual void start_object() = 0;
    // The key of the next member of the innermost object.
    virtual void key(std::string_view name) = 0;
    virtual void end_object() = 0;
    virtual void start_array() = 0;
    virtual void end_array() = 0;
    virtual void string(std::string_view text) = 0;
    // A number without fraction and exponent. One outside -(2^63 - 1) to
    // 2^63 - 1 never arrives: it fails the parse ("parse error: integer
    // overflow"; the library refuses -2^63 too).
    virtual void integer(int64_t value) = 0;
    // A number with a fraction or an exponent. One beyond the range of a
    // double fails the parse instead.
    virtual void real(double value) = 0;
    virtual void boolean(bool value) = 0;
    virtual void null() = 0;
};

struct JsonStreamLimits {
    // The longest string (or key) accepted, in bytes between its quotes as
    // written: an escape counts with every character of it.
    size_t max_string_bytes = 65536;
    // The longest number or literal (true, false, null) accepted.
    size_t max_word_bytes = 256;
};

// A token longer than its bound in JsonStreamLimits.
class JsonTokenTooLong : public JsonError {
  public:
    using JsonError::JsonError;
};

class JsonStreamParser {
  public:
    // `handler` is borrowed and must outlive the parser.
    // std::bad_alloc when the library cannot allocate its state.
    explicit JsonStreamParser(JsonStreamHandler& handler, JsonStreamLimits limits = {});
    ~JsonStreamParser();
    JsonStreamParser(const JsonStreamParser&) = delete;
    JsonStreamParser& operator=(const JsonStreamParser&) = delete;

    // Parses the next `size` bytes of the document; a token may span calls.
    // Events of the text before a failure are delivered first. Failures:
    // - JsonError with the library's text (no prefix, no line break) for
    //   text that is not JSON;
    // - JsonTokenTooLong for a token longer than its bound; at most `size`
    //   bytes beyond the bound have been read;
    // - whatever the handler throws, unchanged.
    // After a failure the parser is spent: further calls throw
    // std::logic_error.
    void feed(const char* data, size_t size);
    // Ends the document: JsonError (library's text) when it is incomplete or
    // empty, or whatever the handler throws. Afterwards the parser is spent.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orn::Updater
