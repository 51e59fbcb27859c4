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

// Hands out a string in pieces of at most `piece` bytes.
class StringReader : public Reader {
  public:
    StringReader(std::string text, uint32_t piece) : text_(std::move(text)), piece_(piece) {}
    uint32_t read(void* buffer, uint32_t n) override {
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
        {R"([["a.txt", "h1", 5]])", {{"a.txt", "h1", 5, 0}}},
        {R"([["a.txt", "h1", 5, 132000000000000000]])", {{"a.txt", "h1", 5, 132000000000000000}}},
        // Each entry exactly once, in order, mixed forms.
        {R"([["d/a", "h1", 0], ["d/b", "h2", 7, 9], ["c", "h3", 3]])",
         {{"d/a", "h1", 0, 0}, {"d/b", "h2", 7, 9}, {"c", "h3", 3, 0}}},
        // Fractions are cut toward zero.
        {R"([["a", "h", 5.9, 2.5]])", {{"a", "h", 5, 2}}},
        {R"([["a", "h", 1e3]])", {{"a", "h", 1000, 0}}},
        {" \n[ [ \"\\u00fcber/x\" , \"h\" , 1 ] ]\n ",
         {{"\xc3\xbc"
           "ber/x",
           "h", 1, 0}}},
    };
    for (const Accepted& c : cases) EXPECT_EQ(parse_text(c.text), c.entries) << c.text;
}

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
        const std::string hash = std::string(64, char('a' + i % 6));
        text += (i ? ",\n" : "") + std::string("[\"") + name + "\", \"" + hash + "\", " +
                std::to_string(i * 1000) + (i % 2 ? ", " + std::to_string(i) : "") + "]";
        expected.emplace_back(name, hash, i * 1000, i % 2 ? i : 0);
    }
    text += "]";
    ASSERT_GT(text.size(), 3u * 65536);
    EXPECT_EQ(parse_text(text), expected);
    EXPECT_EQ(parse_text(text, 1), expected);
    EXPECT_EQ(parse_text(text, 4097), expected);
}

TEST(FileInfoParserTest, RefusesNamesThatCouldLeaveTheBase) {
    const char* const names[] = {"/etc/passwd", "../x", "a/../../b", "a/..", "./a",
                                 "a/./b",       "a//b", "a/",        "a\\b", "..\\x",
                                 "C:/x",        "c:x",  "a/b:stream"};
    for (const char* name : names) {
        std::vector<std::string> seen;
        FileInfoParser parser([&](const FileInfoParser::Info& i) { seen.push_back(i.filename); },
                              "modules/m/common.json");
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

TEST(FileInfoParserTest, RefusesAnEmbeddedNul) {
    EXPECT_EQ(parse_error(R"([["a\u0000b", "h", 1]])"), "invalid file name in list.json: a\\x00b");
}

struct ConsumerFailure {};

TEST(FileInfoParserTest, ConsumerAndReaderFailuresPassThroughUnchanged) {
    FileInfoParser parser([](const FileInfoParser::Info&) { throw ConsumerFailure{}; });
    StringReader reader(R"([["a", "h", 1]])", 100);
    EXPECT_THROW(parser.parse(reader), ConsumerFailure);

    class FailingReader : public Reader {
      public:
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
    EXPECT_THROW(parser.parse(again), std::logic_error);
    EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace orn::Updater
