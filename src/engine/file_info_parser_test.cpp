/*
 * Feeds JSON text to FileInfoParser through a Reader and checks what comes out: entries through
 * the callback, or an exception from parse. Many cases go through parse_text, which collects the
 * entries as tuples, or through parse_error, which wraps it and turns the outcome into a string to
 * compare. Tests that must know which entries arrived before a failure build their own parser and
 * keep the names in a vector outside the try block. StringReader serves texts held in memory,
 * while RepeatReader makes up huge ones as they are read and counts the bytes taken.
 */
#include "engine/file_info_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace orn::Updater {
namespace {

// Each id is 64 lower-case hex digits, the form the parser accepts: kId2 is 16 + 48 characters and
// kId3 is 63 + 1, so letters and digits are both covered.
const std::string kId1 = std::string(64, 'a');
const std::string kId2 = "0123456789abcdef" + std::string(48, 'b');
const std::string kId3 = std::string(63, 'c') + "9";

// The JSON of the cases writes hashes as "h" or "h1" to "h3" so the lists
// stay readable; they stand for the three object ids above.
std::string with_ids(std::string text) {
    // The quotes belong to the pattern: only a whole JSON string is replaced, so an h inside a
    // name stays, and "h" cannot match the start of "h1".
    const std::pair<std::string, std::string> ids[] = {{"\"h\"", "\"" + kId1 + "\""},
                                                       {"\"h1\"", "\"" + kId1 + "\""},
                                                       {"\"h2\"", "\"" + kId2 + "\""},
                                                       {"\"h3\"", "\"" + kId3 + "\""}};
    for (const auto& [from, to] : ids) {
        // The search resumes at the start of the inserted id. It still ends, because an id
        // contains no placeholder that could match again.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    }
    return text;
}

// Hands out a string (hash placeholders replaced) in pieces of at most
// `piece` bytes.
class StringReader : public Reader {
  public:
    StringReader(std::string text, uint32_t piece)
        : text_(with_ids(std::move(text))), piece_(piece) {}
    uint32_t read(void* buffer, uint32_t n) override {
        // The smallest of the request, the piece size and the rest of the text. Once the text is
        // used up this is 0, which tells the parser that the input has ended.
        const uint32_t k = uint32_t(std::min<size_t>({n, piece_, text_.size() - pos_}));
        std::memcpy(buffer, text_.data() + pos_, k);
        pos_ += k;
        return k;
    }

  private:
    std::string text_;
    uint32_t piece_;
    size_t pos_ = 0;
};

using Entry = std::tuple<std::string, std::string, int64_t, int64_t>;

// An exception from parse passes through, and the entries gathered so far are lost with `out`. A
// read is capped by both the parser's request and `piece`, so the large default leaves the read
// size to the parser. The expected messages contain the source name "list.json" given here.
std::vector<Entry> parse_text(const std::string& text, uint32_t piece = 1u << 20) {
    std::vector<Entry> out;
    FileInfoParser parser(
        [&](const FileInfoParser::Info& i) {
            out.emplace_back(i.filename, i.filehash, i.filesize, i.filetime);
        },
        "list.json");
    StringReader reader(text, piece);
    parser.parse(reader);
    return out;
}

// Gives the message of the failure, or "(accepted)" if there was none. Only std::runtime_error
// counts as a refusal; an exception of another kind escapes and fails the test.
std::string parse_error(const std::string& text) {
    try {
        parse_text(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

struct Accepted {
    const char* text;
    std::vector<Entry> entries;
};

TEST(FileInfoParserTest, AcceptsListsOfThreeAndFourValueEntries) {
    const Accepted cases[] = {
        {R"([["a.txt", "h1", 5]])", {{"a.txt", kId1, 5, 0}}},
        {R"([["a.txt", "h1", 5, 132000000000000000]])", {{"a.txt", kId1, 5, 132000000000000000}}},
        // Each entry exactly once, in order, mixed forms.
        {R"([["d/a", "h1", 0], ["d/b", "h2", 7, 9], ["c", "h3", 3]])",
         {{"d/a", kId1, 0, 0}, {"d/b", kId2, 7, 9}, {"c", kId3, 3, 0}}},
        // Fractions are cut toward zero.
        {R"([["a", "h", 5.9, 2.5]])", {{"a", kId1, 5, 2}}},
        {R"([["a", "h", 1e3]])", {{"a", kId1, 1000, 0}}},
        {" \n[ [ \"\\u00fcber/x\" , \"h\" , 1 ] ]\n ",
         {{"\xc3\xbc"
           "ber/x",
           kId1, 1, 0}}},
    };
    for (const Accepted& c : cases) EXPECT_EQ(parse_text(c.text), c.entries) << c.text;
}

// Each text is valid JSON of the wrong shape or with a value out of range, so the message is the
// bare "invalid format" without the source name. An empty list is refused too, and so is a good
// entry followed by an empty one. 1e30 is a proper number but does not fit into an int64_t.
TEST(FileInfoParserTest, RefusesWhatIsNoFileList) {
    const char* const invalid_format[] = {
        "[]",
        "{}",
        "5",
        R"(["a.txt"])",
        R"([["a.txt", "h"]])",
        R"([["a.txt", "h", -1]])",
        R"([["a.txt", "h", 1, -1]])",
        R"([["a.txt", "h", -0.0, -1.5]])",
        R"([["a.txt", "h", 1, 2, 3]])",
        R"([["a.txt", "h", 1, 2, ["b", "h", 1]]])",
        R"([["a.txt", "h", 1e30]])",
        R"([["a.txt", "h", "5"]])",
        R"([[5, "h", 1]])",
        R"([["", "h", 1]])",
        R"([["a.txt", "", 1]])",
        R"([["a.txt", "h", null]])",
        R"([["a.txt", "h", true]])",
        R"([{"name": "a.txt"}])",
        R"([["a.txt", "h", 1], []])",
        R"([[["a.txt", "h", 1]]])",
    };
    for (const char* text : invalid_format) EXPECT_EQ(parse_error(text), "invalid format") << text;
}

// Here the JSON itself is broken, or an integer is too large for 64 bits, or there is no input at
// all. The exact wording belongs to the JSON library, so the test only demands some text that
// differs from the shape message and has no newline at its end.
TEST(FileInfoParserTest, ReportsTheJsonParsersTextForBrokenJson) {
    for (const char* text : {R"([["a.txt", "h", 1])", R"([["a.txt", "h", 1]] x)", "not json",
                             R"([["a.txt", "h", 99999999999999999999]])", ""}) {
        const std::string error = parse_error(text);
        EXPECT_NE(error, "invalid format") << text;
        EXPECT_NE(error, "(accepted)") << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_NE(error.back(), '\n') << text;
    }
}

TEST(FileInfoParserTest, PiecesOfAnySizeGiveTheSameEntries) {
    // Large enough to cross the 64 KiB read size several times.
    std::string text = "[";
    std::vector<Entry> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "dir" + std::to_string(i % 7) + "/file_" + std::to_string(i);
        // i % 6 keeps the character between a and f, so each hash stays valid hex.
        const std::string hash = std::string(64, char('a' + i % 6));
        // Odd entries carry a time and even ones do not: i = 1 ends in "1000, 1]" and expects time
        // 1, while i = 2 ends in "2000]" and expects 0.
        text += (i ? ",\n" : "") + std::string("[\"") + name + "\", \"" + hash + "\", " +
                std::to_string(i * 1000) + (i % 2 ? ", " + std::to_string(i) : "") + "]";
        expected.emplace_back(name, hash, i * 1000, i % 2 ? i : 0);
    }
    text += "]";
    // Guards the premise of the test: a shorter text would not cross the read size often enough to
    // prove anything.
    ASSERT_GT(text.size(), 3u * 65536);
    EXPECT_EQ(parse_text(text), expected);
    // One byte at a time splits every token. The 4097 below is just off a power of two, so its
    // cuts drift against the parser's own chunks.
    EXPECT_EQ(parse_text(text, 1), expected);
    EXPECT_EQ(parse_text(text, 4097), expected);
}

// Some of these, such as a/./b and a//b, would still resolve to a place inside the base. They are
// refused all the same: a name must already be in plain form.
TEST(FileInfoParserTest, RefusesNamesThatCouldLeaveTheBase) {
    const char* const names[] = {"/etc/passwd", "../x", "a/../../b", "a/..", "./a",
                                 "a/./b",       "a//b", "a/",        "a\\b", "..\\x",
                                 "C:/x",        "c:x",  "a/b:stream"};
    for (const char* name : names) {
        std::vector<std::string> seen;
        FileInfoParser parser([&](const FileInfoParser::Info& i) { seen.push_back(i.filename); },
                              "modules/m/common.json");
        // Backslashes are doubled for JSON so that the parser sees the name as listed. Unescaped,
        // the \b in a\b would decode to a backspace and ..\x would be broken JSON, and the test
        // would check something else.
        const std::string json_name = [&] {
            std::string out;
            for (char c : std::string(name))
                out += c == '\\' ? std::string("\\\\") : std::string(1, c);
            return out;
        }();
        StringReader list(R"([["ok.txt", "h", 1], [")" + json_name + R"(", "h", 1]])", 1 << 20);
        try {
            parser.parse(list);
            ADD_FAILURE() << name << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "invalid file name in modules/m/common.json: " + std::string(name));
        }
        // The bad entry never reaches the consumer.
        EXPECT_EQ(seen, std::vector<std::string>{"ok.txt"}) << name;
    }
}

TEST(FileInfoParserTest, RefusesNamesWindowsWouldTakeForSomethingElse) {
    // Refused on every platform, so a release installs the same files
    // everywhere. Each name as the list writes it, then as the message shows
    // it.
    const std::pair<const char*, const char*> cases[] = {
        {"con", "con"},
        {"Nul.txt", "Nul.txt"},
        {"dir/com1.dll", "dir/com1.dll"},
        {"LPT\\u00b9", "LPT\xc2\xb9"},
        {"a.", "a."},
        {"dir /x", "dir /x"},
        {"a?b", "a?b"},
        {"say\\\"hi", "say\"hi"},
        {"bell\\u0007", "bell\\x07"},
    };
    for (const auto& [json_name, shown] : cases) {
        const std::string list =
            R"([["ok.txt", "h", 1], [")" + std::string(json_name) + R"(", "h", 1]])";
        EXPECT_EQ(parse_error(list), "invalid file name in list.json: " + std::string(shown))
            << json_name;
    }
    // Near misses are ordinary names.
    EXPECT_EQ(parse_text(R"([["console.txt", "h", 1], ["com10/nul_data", "h", 2]])").size(), 2u);
}

// The message must show the b behind the NUL, so the name is not cut there. The NUL has to be
// written as \x00 because a raw one would end the C string that what() returns.
TEST(FileInfoParserTest, RefusesAnEmbeddedNul) {
    EXPECT_EQ(parse_error(R"([["a\u0000b", "h", 1]])"), "invalid file name in list.json: a\\x00b");
}

// `count` copies of `filler` between a prefix and a suffix, made up as they
// are read: a 64 MiB list costs no memory in the test. Counts the bytes
// handed out.
class RepeatReader : public Reader {
  public:
    // The prefix becomes the first pending piece; read then moves on to the filler copies and last
    // to the suffix.
    RepeatReader(std::string prefix, std::string filler, uint64_t count, std::string suffix)
        : filler_(std::move(filler)), count_(count), suffix_(std::move(suffix)) {
        pending_ = std::move(prefix);
    }
    uint32_t read(void* buffer, uint32_t n) override {
        auto* out = static_cast<char*>(buffer);
        uint32_t done = 0;
        // Fills the whole buffer across piece borders, so a short count is returned only when
        // everything has been handed out.
        while (done < n) {
            if (pos_ == pending_.size()) {
                pos_ = 0;
                if (count_ > 0) {
                    --count_;
                    pending_ = filler_;
                } else if (!suffix_.empty()) {
                    // The exchange leaves suffix_ empty, so it is given out once and the next
                    // refill takes the branch below.
                    pending_ = std::exchange(suffix_, std::string());
                } else {
                    // With pending_ empty and pos_ at 0 the two still match, so each later read
                    // comes back here and returns 0.
                    pending_.clear();
                    break;
                }
            }
            const size_t k = std::min<size_t>(n - done, pending_.size() - pos_);
            std::memcpy(out + done, pending_.data() + pos_, k);
            pos_ += k, done += k;
        }
        consumed_ += done;
        return done;
    }
    uint64_t consumed() const { return consumed_; }

  private:
    std::string filler_;
    uint64_t count_;
    std::string suffix_;
    std::string pending_;
    size_t pos_ = 0;
    uint64_t consumed_ = 0;
};

TEST(FileInfoParserTest, AHugeTokenFailsWithinTheFirstChunks) {
    constexpr uint64_t k64MiB = uint64_t(64) << 20;
    // The input is the prefix, then about 64 MiB of filler inside one token, then the suffix.
    // Names and hashes fail with a message about their own length, other long tokens with the
    // shape error.
    struct Case {
        const char* what;
        std::string prefix;
        std::string filler;
        std::string suffix;
        std::string error;
    } const cases[] = {
        {"name", R"([["ok.txt", "h", 1], [")", "a", R"(", "h", 1]])",
         "invalid file name in list.json: longer than 4096 bytes"},
        {"name of escapes", R"([[")", "\\u0041", R"(", "h", 1]])",
         "invalid file name in list.json: longer than 4096 bytes"},
        {"hash", R"([["a.txt", ")", "0", R"(", 1]])",
         "invalid file hash in list.json: longer than 64 digits"},
        {"size", R"([["a.txt", "h", )", "1", "]]", "invalid format"},
        {"extra string", R"([["a.txt", "h", 1, 2, ")", "x", R"("]])", "invalid format"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        FileInfoParser parser([&](const FileInfoParser::Info& i) { seen.push_back(i.filename); },
                              "list.json");
        // The count is divided by the filler's length to keep the total near 64 MiB: the six-byte
        // escape is repeated 11184810 times. RepeatReader does not replace placeholders, so
        // with_ids is applied here.
        RepeatReader reader(with_ids(c.prefix), c.filler, k64MiB / c.filler.size(),
                            with_ids(c.suffix));
        try {
            parser.parse(reader);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
        // One chunk of the parser plus the one the JSON parser may still hold: the rest
        // of the 64 MiB is never read, let alone kept.
        EXPECT_LE(reader.consumed(), 2u * 65536) << c.what;
        // An entry before the long token still arrives.
        EXPECT_EQ(seen, c.prefix.find("ok.txt") != std::string::npos
                            ? std::vector<std::string>{"ok.txt"}
                            : std::vector<std::string>{})
            << c.what;
    }
}

// The cap counts decoded UTF-8 bytes, not characters or JSON text. 2048 escapes of two bytes make
// 4096 and pass, while 1366 of three bytes make 4098 and fail; 1365 would give 4095.
TEST(FileInfoParserTest, NamesUpToTheCapPassInAnySpelling) {
    struct Case {
        const char* what;
        std::string json_name;  // as written in the list
        size_t bytes;           // its length in UTF-8
        bool accepted;
    } const cases[] = {
        {"plain at the cap", std::string(4096, 'a'), 4096, true},
        {"plain over the cap", std::string(4097, 'a'), 4097, false},
        {"segments at the cap", "d/" + std::string(4094, 'a'), 4096, true},
        // Six bytes of JSON per byte of name: the longest valid spelling.
        {"\\u0041 at the cap",
         [] {
             std::string out;
             for (int i = 0; i < 4096; ++i) out += "\\u0041";
             return out;
         }(),
         4096, true},
        {"two-byte escapes at the cap",
         [] {
             std::string out;
             for (int i = 0; i < 2048; ++i) out += "\\u00fc";
             return out;
         }(),
         4096, true},
        {"three-byte escapes over the cap",
         [] {
             std::string out;
             for (int i = 0; i < 1366; ++i) out += "\\u20ac";
             return out;
         }(),
         4098, false},
    };
    for (const Case& c : cases) {
        // The 1000-byte pieces cut the long names, and some of the six-byte escapes, in the
        // middle.
        for (uint32_t piece : {1u << 20, 1000u}) {
            const std::string text = R"([[")" + c.json_name + R"(", "h", 1]])";
            if (c.accepted) {
                const std::vector<Entry> entries = parse_text(text, piece);
                // Must be an ASSERT, since entries[0] is read next.
                ASSERT_EQ(entries.size(), 1u) << c.what;
                EXPECT_EQ(std::get<0>(entries[0]).size(), c.bytes) << c.what;
            } else {
                EXPECT_EQ(parse_error(text),
                          "invalid file name in list.json: longer than 4096 bytes")
                    << c.what;
            }
        }
    }
}

TEST(FileInfoParserTest, AHashMustBeAnObjectId) {
    EXPECT_EQ(parse_text(R"([["a", ")" + kId2 + R"(", 1]])"),
              (std::vector<Entry>{{"a", kId2, 1, 0}}));
    // `hash` is the JSON spelling and `shown` is what the message must quote; they differ only for
    // the newline and the overlong hash. The upper-case, trailing g and trailing newline cases are
    // 64 characters long once decoded, so a check of the length alone would let them pass.
    struct Case {
        std::string hash;
        std::string shown;
    } const cases[] = {
        {kId1 + "a", kId1 + "a"},
        {kId1.substr(1), kId1.substr(1)},
        {"ABCDEF" + kId1.substr(6), "ABCDEF" + kId1.substr(6)},
        {kId1.substr(1) + "g", kId1.substr(1) + "g"},
        {"0", "0"},
        {"../../x", "../../x"},
        {kId1.substr(1) + "\\n", kId1.substr(1) + "\\x0a"},
        // Long but within the token bound: the message shows a prefix.
        {std::string(20000, 'f'), std::string(80, 'f')},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        FileInfoParser parser([&](const FileInfoParser::Info& i) { seen.push_back(i.filename); },
                              "list.json");
        StringReader list(R"([["ok", ")" + kId1 + R"(", 1], ["a", ")" + c.hash + R"(", 1]])",
                          1 << 20);
        try {
            parser.parse(list);
            ADD_FAILURE() << c.shown << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid file hash in list.json: " + c.shown);
        }
        EXPECT_EQ(seen, std::vector<std::string>{"ok"}) << c.shown;
    }
}

// Has no base class, so a handler for std::exception cannot catch it; it arrives only if the
// parser lets foreign exceptions through.
struct ConsumerFailure {};

TEST(FileInfoParserTest, ConsumerAndReaderFailuresPassThroughUnchanged) {
    FileInfoParser parser([](const FileInfoParser::Info&) { throw ConsumerFailure{}; });
    StringReader reader(R"([["a", "h", 1]])", 100);
    EXPECT_THROW(parser.parse(reader), ConsumerFailure);

    class FailingReader : public Reader {
      public:
        // std::range_error derives from the std::runtime_error used for bad lists. Expecting the
        // derived type shows that the reader's exception is not replaced by a plain one.
        uint32_t read(void*, uint32_t) override { throw std::range_error("disk gone"); }
    } failing;
    FileInfoParser second([](const FileInfoParser::Info&) {});
    EXPECT_THROW(second.parse(failing), std::range_error);
}

TEST(FileInfoParserTest, ParsesOneDocumentOnly) {
    int count = 0;
    FileInfoParser parser([&](const FileInfoParser::Info&) { ++count; });
    StringReader first(R"([["a", "h", 1]])", 100);
    parser.parse(first);
    StringReader again(R"([["b", "h", 1]])", 100);
    // A second parse on the same object is a misuse by the caller, hence std::logic_error and not
    // the type used for bad input. The count of 1 below shows that no entry of the second text was
    // delivered.
    EXPECT_THROW(parser.parse(again), std::logic_error);
    EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace orn::Updater
