/*
 * Runs JsonStreamParser over short documents and compares what its handler receives with a
 * written-out list. Recorder turns an event into a string, feed_all() cuts the text into pieces
 * and ends the document, and events_of() joins the two for texts that parse. Reading one text
 * whole and then in small pieces shows that the cuts change neither the events nor the error. The
 * failure tests build recorder and parser themselves, since they look at the recorded events or
 * call the parser again after the throw.
 */
#include "config/json_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace orn::Updater {
namespace {

// Writes every event down as a short word, so a document's events compare
// as one list.
class Recorder : public JsonStreamHandler {
  public:
    std::vector<std::string> events;

    void start_object() override { events.push_back("{"); }
    void key(std::string_view name) override { events.push_back("key " + std::string(name)); }
    void end_object() override { events.push_back("}"); }
    void start_array() override { events.push_back("["); }
    void end_array() override { events.push_back("]"); }
    void string(std::string_view text) override { events.push_back("str " + std::string(text)); }
    void integer(int64_t value) override { events.push_back("int " + std::to_string(value)); }
    // std::to_string prints a double with six decimals, so -2.5 is recorded as "real -2.500000"
    // and 1e2 as "real 100.000000". The expected lists must spell reals this way.
    void real(double value) override { events.push_back("real " + std::to_string(value)); }
    void boolean(bool value) override { events.push_back(value ? "true" : "false"); }
    void null() override { events.push_back("null"); }
};

// Feeds `text` in pieces of at most `piece` bytes, then finishes.
void feed_all(JsonStreamParser& parser, const std::string& text, size_t piece) {
    // `piece` must not be 0, or `at` would stand still on a text that is not empty. For an empty
    // text the loop body never runs, so finish() alone judges the document.
    for (size_t at = 0; at < text.size(); at += piece)
        parser.feed(text.data() + at, std::min(piece, text.size() - at));
    parser.finish();
}

std::vector<std::string> events_of(const std::string& text, size_t piece,
                                   JsonStreamLimits limits = {}) {
    // The parser borrows the recorder, so the recorder is declared first and destroyed last.
    Recorder recorder;
    JsonStreamParser parser(recorder, limits);
    feed_all(parser, text, piece);
    return recorder.events;
}

using Events = std::vector<std::string>;

TEST(JsonStreamTest, DeliversEventsInDocumentOrderForAnyPieceSize) {
    struct Case {
        std::string text;
        Events events;
    } const cases[] = {
        {R"({"a": [1, -2.5, "x"], "b": {"c": true, "d": null}, "e": false})",
         {"{", "key a", "[", "int 1", "real -2.500000", "str x", "]", "key b", "{", "key c", "true",
          "key d", "null", "}", "key e", "false", "}"}},
        // Escapes come resolved, keys included.
        {R"(["\u00fc\n\"\\", {"k\u0041": "\/"}])",
         {"[", "str \xc3\xbc\n\"\\", "{", "key kA", "str /", "}", "]"}},
        {"[9223372036854775807, -9223372036854775807, 0, 1e2, 25E-1]",
         {"[", "int 9223372036854775807", "int -9223372036854775807", "int 0", "real 100.000000",
          "real 2.500000", "]"}},
        {" [ [ ] , { } , [ [ ] ] ] \n", {"[", "[", "]", "{", "}", "[", "[", "]", "]", "]"}},
        // A scalar document; the number ends only with the document.
        {"42", {"int 42"}},
        {R"("only")", {"str only"}},
    };
    for (const Case& c : cases) {
        for (size_t piece : {c.text.size(), size_t(1), size_t(3)})
            EXPECT_EQ(events_of(c.text, piece), c.events) << c.text << " in pieces of " << piece;
    }
}

// Not derived from std::exception, so it gets through only if the parser keeps exceptions of any
// type, as the catch (...) in its guard does.
struct HandlerFailure {
    std::string at;
};

// Throws at the first event equal to `fail_at`, after writing it down.
class FailingRecorder : public Recorder {
  public:
    explicit FailingRecorder(std::string fail_at) : fail_at_(std::move(fail_at)) {}
    void string(std::string_view text) override {
        // Recorded before the check, so the failing event is the last entry in `events` and
        // check() has an entry to compare with. Only strings, integers and array ends are checked;
        // a `fail_at` that names another kind of event would never throw.
        Recorder::string(text);
        check();
    }
    void integer(int64_t value) override {
        Recorder::integer(value);
        check();
    }
    void end_array() override {
        Recorder::end_array();
        check();
    }

  private:
    void check() {
        if (events.back() == fail_at_) throw HandlerFailure{fail_at_};
    }
    std::string fail_at_;
};

TEST(JsonStreamTest, AHandlersExceptionPassesThroughUnchanged) {
    struct Case {
        const char* text;
        const char* fail_at;
        Events before;  // the events delivered, the failing one last
        bool from_finish;
    } const cases[] = {
        {R"(["a", "b", "c"])", "str b", {"[", "str a", "str b"}, false},
        {R"([["a"], 1])", "]", {"[", "[", "str a", "]"}, false},
        // A top-level number is complete only at the end of the text.
        {"17", "int 17", {"int 17"}, true},
    };
    for (const Case& c : cases) {
        FailingRecorder handler(c.fail_at);
        JsonStreamParser parser(handler);
        const std::string text = c.text;
        bool thrown = false;
        try {
            parser.feed(text.data(), text.size());
            // Reached only when feed() returned normally. That is right for "17", where more
            // digits could still follow and the integer is delivered by finish(); the other two
            // cases must have thrown by now.
            EXPECT_TRUE(c.from_finish) << c.text << ": feed did not fail";
            parser.finish();
        } catch (const HandlerFailure& e) {
            thrown = true;
            EXPECT_EQ(e.at, c.fail_at) << c.text;
        }
        EXPECT_TRUE(thrown) << c.text;
        EXPECT_EQ(handler.events, c.before) << c.text;
        // The parser is spent: the library is never asked to go on.
        EXPECT_THROW(parser.feed("]", 1), std::logic_error) << c.text;
        // finish() checks the spent flag before it touches yajl, just as feed() does, so the
        // handler's exception is not thrown a second time.
        EXPECT_THROW(parser.finish(), std::logic_error) << c.text;
    }
}

TEST(JsonStreamTest, MalformedTextGivesTheLibrarysMessage) {
    struct Case {
        const char* text;
        const char* message;
    } const cases[] = {
        {"[1", "parse error: premature EOF"},
        {"", "parse error: premature EOF"},
        {"[1] x", "parse error: trailing garbage"},
        {"[1,]", "parse error: unallowed token at this point in JSON text"},
        {R"({"a" 1})", "parse error: object key and value must be separated by a colon (':')"},
        {"[9223372036854775808]", "parse error: integer overflow"},
        {"[-9223372036854775808]", "parse error: integer overflow"},
        {"[\"\xff\"]", "lexical error: invalid bytes in UTF8 string."},
        {"[1, /* note */ 2]",
         "lexical error: probable comment found in input text, comments are not enabled."},
        {"[1 // note\n]",
         "lexical error: probable comment found in input text, comments are not enabled."},
    };
    for (const Case& c : cases) {
        // The first size hands over the whole text in one call, the second one byte per call. The
        // empty text has length 0, which is raised to 1 to keep the step valid.
        for (size_t piece : {std::max<size_t>(std::strlen(c.text), 1), size_t(1)}) {
            Recorder recorder;
            JsonStreamParser parser(recorder);
            try {
                feed_all(parser, c.text, piece);
                // JsonTokenTooLong derives from JsonError, so its clause has to come first. These
                // texts are far below the default bounds, and a length error here would mean that
                // the wrong check had fired.
                ADD_FAILURE() << c.text << ": accepted";
            } catch (const JsonTokenTooLong& e) {
                ADD_FAILURE() << c.text << ": " << e.what();
            } catch (const JsonError& e) {
                EXPECT_STREQ(e.what(), c.message) << c.text << " in pieces of " << piece;
            }
            EXPECT_THROW(parser.finish(), std::logic_error) << c.text;
        }
    }
}

// Bounds small enough to write the cases out.
constexpr JsonStreamLimits kSmall{8, 4};

TEST(JsonStreamTest, TokensUpToTheirBoundPassInAnyPieces) {
    struct Case {
        std::string text;
        Events events;
    } const cases[] = {
        {R"(["12345678", "\"\"\"\"", "\u0041bc", 1234, true])",
         {"[", "str 12345678", "str \"\"\"\"", "str Abc", "int 1234", "true", "]"}},
        {R"({"keykey12": null, "k": -123})",
         {"{", "key keykey12", "null", "key k", "int -123", "}"}},
        // The bound is per token: many tokens together may be far longer.
        {R"(["abcdefgh","abcdefgh","abcdefgh",1234,1234,1234])",
         {"[", "str abcdefgh", "str abcdefgh", "str abcdefgh", "int 1234", "int 1234", "int 1234",
          "]"}},
    };
    for (const Case& c : cases) {
        for (size_t piece : {c.text.size(), size_t(1), size_t(5)})
            EXPECT_EQ(events_of(c.text, piece, kSmall), c.events) << c.text << " / " << piece;
    }
}

// The token is cut just before the byte that crosses the bound, and the text up to there still
// goes to yajl. For [1, 12345] yajl gets "[1, 1234": it delivers 1, but 1234 has no end yet and so
// gives no event. "falsefalse" has no delimiter inside and is therefore counted as one word,
// failing at its fifth byte.
TEST(JsonStreamTest, ATokenOverItsBoundFailsBeforeTheLibrarySeesIt) {
    struct Case {
        const char* text;
        const char* message;
        Events before;
    } const cases[] = {
        {R"(["ok", "123456789"])", "string longer than 8 bytes", {"[", "str ok"}},
        // Escapes count as written; an escaped quote does not end the string.
        {R"(["\u0041\u0041"])", "string longer than 8 bytes", {"["}},
        {R"(["\"12345678"])", "string longer than 8 bytes", {"["}},
        {R"({"keykey123": 1})", "string longer than 8 bytes", {"{"}},
        {"[1, 12345]", "number or literal longer than 4 bytes", {"[", "int 1"}},
        {"[falsefalse]", "number or literal longer than 4 bytes", {"["}},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        for (size_t piece : {text.size(), size_t(1)}) {
            Recorder recorder;
            JsonStreamParser parser(recorder, kSmall);
            try {
                feed_all(parser, text, piece);
                ADD_FAILURE() << c.text << ": accepted";
            } catch (const JsonTokenTooLong& e) {
                EXPECT_STREQ(e.what(), c.message) << c.text << " in pieces of " << piece;
            }
            EXPECT_EQ(recorder.events, c.before) << c.text << " in pieces of " << piece;
            EXPECT_THROW(parser.feed("]", 1), std::logic_error) << c.text;
        }
    }
}

TEST(JsonStreamTest, AHugeTokenFailsWithinTheChunkThatCrossesTheBound) {
    // 8 MiB in 64 KiB chunks (without the bound the library would buffer it
    // all, lexing it again with every chunk); the bound is one and a half
    // chunks.
    constexpr size_t kChunk = 65536;
    // The string bound is 65536 * 3 / 2 = 98304 bytes, so the first chunk passes and the second
    // crosses it. The word bound of 256 is already crossed inside the first chunk.
    constexpr JsonStreamLimits limits{kChunk * 3 / 2, 256};
    struct Case {
        const char* what;
        std::string prefix;
        char filler;
        size_t bound;
    } const cases[] = {
        {"string", R"([["a", ")", 'a', limits.max_string_bytes},
        {"number", "[[1, ", '7', limits.max_word_bytes},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        JsonStreamParser parser(recorder, limits);
        // The prefix leaves the token open, and the filler brings the first chunk to exactly
        // kChunk bytes. Later chunks are pure filler, so the token never ends.
        std::string chunk = c.prefix + std::string(kChunk - c.prefix.size(), c.filler);
        size_t fed = 0;
        try {
            // A throw from feed() skips the increment, so `fed` stays at the number of bytes
            // accepted before the failing chunk: 65536 for the string, 0 for the number.
            for (; fed < (size_t(8) << 20); fed += kChunk) {
                parser.feed(chunk.data(), chunk.size());
                chunk.assign(kChunk, c.filler);
            }
            ADD_FAILURE() << c.what << ": 8 MiB accepted";
        } catch (const JsonTokenTooLong&) {
        }
        // The chunk that failed is the one that crossed the bound.
        EXPECT_LE(fed, c.bound + c.prefix.size()) << c.what;
        // Together with the check above this pins the failure to one chunk. For the string, 65536
        // is not above 98304 + 8, and 65536 + 65536 = 131072 is above 98304.
        EXPECT_GT(fed + kChunk, c.bound) << c.what;
        EXPECT_EQ(recorder.events.front(), "[") << c.what;
    }
}

}  // namespace
}  // namespace orn::Updater
