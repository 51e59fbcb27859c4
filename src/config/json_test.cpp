#include "config/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orn::Updater {
namespace {

std::string error_of(const std::string& text) {
    try {
        parse_json(text);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonParse, ReadsObjectsWithComments) {
    JsonRoot root = parse_json(
        "// leading line comment\n"
        "{ /* block */ \"a\": \"x\", // trailing\n \"b\": [1, 2] }");
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(json_string(json_child(root.get(), "a")), "x");
    EXPECT_EQ(json_child(root.get(), "b", JsonType::array)->u.array.len, 2u);
}

TEST(JsonParse, StopsAtFirstNulByte) {
    std::string text("{\"a\": \"x\"}\0 not json", 20);
    JsonRoot root = parse_json(text);
    EXPECT_EQ(json_string(json_child(root.get(), "a")), "x");
}

TEST(JsonParse, SyntaxErrorsCarryTheParserText) {
    for (const char* text : {"", "{", "{\"a\": }", "[1, 2,, 3]", "{\"a\": \"\xff\"}", "{} {}"}) {
        SCOPED_TRACE(text);
        std::string message = error_of(text);
        ASSERT_EQ(message.rfind("JSON error: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("JSON error: ").size());
        EXPECT_LE(message.size(), std::string("JSON error: ").size() + 1023);
    }
}

TEST(JsonRootTest, MoveTransfersOwnership) {
    JsonRoot a = parse_json("[1]");
    JsonNode node = a.get();
    JsonRoot b = std::move(a);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), node);
    JsonRoot c = parse_json("{}");
    c = std::move(b);  // frees c's old tree, takes b's
    EXPECT_EQ(c.get(), node);
    EXPECT_EQ(json_at(c.get(), 0)->type, yajl_t_number);
}

class JsonAccess : public ::testing::Test {
  protected:
    JsonRoot root_ = parse_json(R"({
        "s": "text", "n": 42, "neg": -1, "frac": 1.5, "big": 18446744073709551615,
        "null": null, "t": true, "o": {"k": "v"}, "a": ["x", 7],
        "dup": "first", "dup": "second", "Case": "upper",
        "list": ["p", "q"], "empty": [], "single": "only",
        "s42": "42", "sneg": " -1", "sletter": "a1", "sprefix": "+12abc",
        "shuge": "9223372036854775808", "smin": "-9223372036854775808", "sempty": "",
        "utf8": "\u00e9\u20ac"
    })");
    JsonNode at(const char* key) { return json_find(root_.get(), key); }
};

TEST_F(JsonAccess, FindMatchesKeyAndWantedType) {
    EXPECT_EQ(json_find(root_.get(), "o", JsonType::object)->type, yajl_t_object);
    EXPECT_EQ(json_find(root_.get(), "a", JsonType::array)->type, yajl_t_array);
    EXPECT_EQ(json_find(root_.get(), "o", JsonType::array), nullptr);
    EXPECT_EQ(json_find(root_.get(), "s", JsonType::object), nullptr);
    EXPECT_EQ(json_find(root_.get(), "missing"), nullptr);
    EXPECT_EQ(json_find(root_.get(), "case"), nullptr);  // no case folding
    EXPECT_EQ(json_string(at("Case")), "upper");
    EXPECT_EQ(json_string(at("dup")), "first");
    EXPECT_EQ(json_find(at("a"), "x"), nullptr);  // not an object
    EXPECT_EQ(json_find(nullptr, "x"), nullptr);
    EXPECT_EQ(json_string(json_find(at("o"), "k")), "v");
}

TEST_F(JsonAccess, ChildNamesTheMissingKey) {
    EXPECT_EQ(json_child(root_.get(), "s")->type, yajl_t_string);
    for (auto [node, key, type] :
         {std::tuple{root_.get(), "missing", JsonType::any},
          std::tuple{at("a"), "k", JsonType::any}, std::tuple{root_.get(), "s", JsonType::array}}) {
        try {
            json_child(node, key, type);
            ADD_FAILURE() << "no error for " << key;
        } catch (const JsonError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Can't get json ") + key);
        }
    }
}

TEST_F(JsonAccess, StringAcceptsOnlyStrings) {
    EXPECT_EQ(json_string(at("s")), "text");
    EXPECT_EQ(json_string(at("utf8")), "\xc3\xa9\xe2\x82\xac");
    for (const char* key : {"n", "null", "t", "o", "a", "missing"}) {
        SCOPED_TRACE(key);
        try {
            json_string(at(key));
            ADD_FAILURE() << "no error";
        } catch (const JsonError& e) {
            EXPECT_STREQ(e.what(), "json type error");
        }
    }
}

TEST_F(JsonAccess, StringListForms) {
    std::vector<std::string> list{"old"};
    EXPECT_TRUE(json_string_list(at("list"), list));
    EXPECT_EQ(list, (std::vector<std::string>{"p", "q"}));
    EXPECT_TRUE(json_string_list(at("single"), list));
    EXPECT_EQ(list, std::vector<std::string>{"only"});
    EXPECT_TRUE(json_string_list(at("empty"), list));
    EXPECT_TRUE(list.empty());

    list = {"kept"};
    for (const char* key : {"n", "o", "null", "missing"}) {
        EXPECT_FALSE(json_string_list(at(key), list)) << key;
        EXPECT_EQ(list, std::vector<std::string>{"kept"}) << key;
    }
}

TEST_F(JsonAccess, StringListStopsAtFirstNonString) {
    std::vector<std::string> list{"old"};
    EXPECT_THROW(json_string_list(at("a"), list), JsonError);
    EXPECT_EQ(list, std::vector<std::string>{"x"});
    EXPECT_EQ(json_require_string_list(at("list")), (std::vector<std::string>{"p", "q"}));
    EXPECT_THROW(json_require_string_list(at("n")), JsonError);
    EXPECT_THROW(json_require_string_list(at("missing")), JsonError);
}

TEST_F(JsonAccess, Uint64Table) {
    struct Case {
        const char* key;
        bool accepted;
        uint64_t value;
    };
    const uint64_t untouched = 777;
    const Case cases[] = {
        {"n", true, 42},
        {"neg", false, untouched},
        {"frac", false, untouched},
        {"big", false, untouched},  // beyond the signed range
        {"s42", true, 42},
        {"sneg", true, std::numeric_limits<uint64_t>::max()},
        {"sletter", false, untouched},
        {"sprefix", true, 12},
        {"shuge", false, untouched},
        {"smin", true, uint64_t{1} << 63},
        {"sempty", false, untouched},
        {"t", false, untouched},
        {"null", false, untouched},
        {"a", false, untouched},
        {"missing", false, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        uint64_t value = untouched;
        EXPECT_EQ(json_uint64(at(c.key), value), c.accepted);
        EXPECT_EQ(value, c.value);
        if (c.accepted) {
            EXPECT_EQ(json_require_uint64(at(c.key)), c.value);
        } else {
            EXPECT_THROW(json_require_uint64(at(c.key)), JsonError);
        }
    }
}

TEST_F(JsonAccess, AtChecksBounds) {
    EXPECT_EQ(json_string(json_at(at("list"), 1)), "q");
    for (auto [node, index] : {std::pair{at("list"), size_t{2}}, std::pair{at("empty"), size_t{0}},
                               std::pair{at("o"), size_t{0}}, std::pair{JsonNode{}, size_t{0}}}) {
        try {
            json_at(node, index);
            ADD_FAILURE() << "no error at " << index;
        } catch (const JsonError&) {
            ADD_FAILURE() << "must not be a JsonError";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Out of range in JSON array");
        }
    }
}

TEST(JsonGeneratorTest, BeautifiesWithOneSpaceIndent) {
    JsonGenerator gen;
    gen.map_open();
    gen.string("k");
    gen.string("v");
    gen.string("list");
    gen.array_open();
    gen.string("a");
    gen.string("b");
    gen.array_close();
    gen.string("nested");
    gen.map_open();
    gen.string("x");
    gen.string("");
    gen.map_close();
    gen.map_close();
    EXPECT_EQ(gen.text(),
              "{\n"
              " \"k\": \"v\",\n"
              " \"list\": [\n"
              "  \"a\",\n"
              "  \"b\"\n"
              " ],\n"
              " \"nested\": {\n"
              "  \"x\": \"\"\n"
              " }\n"
              "}\n");
}

TEST(JsonGeneratorTest, EscapesAsJsonRequires) {
    JsonGenerator gen;
    gen.array_open();
    gen.string(
        std::string("q\"b\\s/t\tn\nr\rc\x01\x1f"
                    "\xc3\xa9\0z",
                    19));
    gen.array_close();
    EXPECT_EQ(gen.text(), "[\n \"q\\\"b\\\\s/t\\tn\\nr\\rc\\u0001\\u001F\xc3\xa9\\u0000z\"\n]\n");
    // What is written reads back as the same text.
    JsonRoot root = parse_json(gen.text());
    EXPECT_EQ(json_string(json_at(root.get(), 0)), "q\"b\\s/t\tn\nr\rc\x01\x1f\xc3\xa9");
}

TEST(JsonGeneratorTest, MisnestingIsALogicError) {
    JsonGenerator gen;
    gen.map_open();
    EXPECT_THROW(gen.map_open(), std::logic_error);  // a map key must be a string
    JsonGenerator done;
    done.string("one value");
    EXPECT_THROW(done.string("two"), std::logic_error);  // the document is complete
    EXPECT_EQ(done.text(), "\"one value\"\n");
}

}  // namespace
}  // namespace orn::Updater
