/*
 * Checks JSON reading through a tree and JSON writing through JsonGenerator. The first tests parse
 * whole texts and look at errors and ownership; the JsonAccess fixture then parses one document
 * with a key for each kind of value, and its tests read that tree through the json_* functions and
 * the JsonNode view. After that come the checks for nesting depth and for escaped NULs, whose
 * cases pair refused texts with close relatives that must pass. The last tests drive the generator
 * and compare its exact output, in places parsing it again to show that both directions agree.
 */
#include "config/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/json_test_support.h"

namespace orn::Updater {
namespace {

using test::error_of;
using test::nested;

TEST(JsonParse, ReadsObjectsWithComments) {
    // The commas and brackets of the document stand between comments of both styles, so a comment
    // that swallowed too much or too little would break the parse.
    JsonRoot root = parse_json(
        "// leading line comment\n"
        "{ /* block */ \"a\": \"x\", // trailing\n \"b\": [1, 2] }");
    ASSERT_TRUE(root.get());
    EXPECT_EQ(json_string(json_child(root.get(), "a")), "x");
    EXPECT_EQ(json_child(root.get(), "b", JsonType::array).size(), 2u);
}

TEST(JsonParse, StopsAtFirstNulByte) {
    // The length of 20 is given explicitly: 10 bytes of JSON, the NUL and 9 bytes of rest. Built
    // from the literal alone, the string would end at the NUL and the test would prove nothing.
    std::string text("{\"a\": \"x\"}\0 not json", 20);
    JsonRoot root = parse_json(text);
    EXPECT_EQ(json_string(json_child(root.get(), "a")), "x");
}

TEST(JsonParse, SyntaxErrorsCarryTheParserText) {
    for (const char* text : {"", "{", "{\"a\": }", "[1, 2,, 3]", "{\"a\": \"\xff\"}", "{} {}"}) {
        SCOPED_TRACE(text);
        std::string message = error_of(text);
        // rfind() with position 0 can match only at the start, so this tests for the prefix. It is
        // an ASSERT because the two size checks below measure what follows that prefix.
        ASSERT_EQ(message.rfind("JSON error: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("JSON error: ").size());
        EXPECT_LE(message.size(), std::string("JSON error: ").size() + 1023);
    }
}

TEST(JsonRootTest, MoveTransfersOwnership) {
    JsonRoot a = parse_json("[1]");
    // A view into the tree, kept across both moves. That it still equals get() afterwards shows
    // that the tree itself changed hands and was not copied.
    JsonNode node = a.get();
    JsonRoot b = std::move(a);
    EXPECT_FALSE(a.get());
    EXPECT_TRUE(b.get() == node);
    JsonRoot c = parse_json("{}");
    c = std::move(b);  // frees c's old tree, takes b's
    EXPECT_TRUE(c.get() == node);
    EXPECT_EQ(json_at(c.get(), 0).type(), JsonType::number);
}

class JsonAccess : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each TEST_F, so each test parses its own tree and the
    // nodes from at() stay valid until that test ends. Several values sit at integer limits: "big"
    // is 2^64 - 1, "shuge" is 2^63, one more than int64_t holds, and "smin" is -2^63, the lowest
    // int64_t.
    JsonRoot root_ = parse_json(R"({
        "s": "text", "n": 42, "neg": -1, "frac": 1.5, "big": 18446744073709551615,
        "null": null, "t": true, "f": false, "o": {"k": "v"}, "a": ["x", 7],
        "dup": "first", "dup": "second", "Case": "upper",
        "list": ["p", "q"], "empty": [], "single": "only",
        "s42": "42", "sneg": " -1", "sletter": "a1", "sprefix": "+12abc",
        "shuge": "9223372036854775808", "smin": "-9223372036854775808", "sempty": "",
        "utf8": "\u00e9\u20ac"
    })");
    // Uses json_find(), which gives an empty node for an absent key where json_child() throws.
    // Tests can therefore pass at("missing") on to see how a function treats no node.
    JsonNode at(const char* key) { return json_find(root_.get(), key); }
};

// A key whose value has another type than the wanted one reads as absent, and so does a lookup in
// an array or in an empty node. Of two equal keys the first one wins.
TEST_F(JsonAccess, FindMatchesKeyAndWantedType) {
    EXPECT_EQ(json_find(root_.get(), "o", JsonType::object).type(), JsonType::object);
    EXPECT_EQ(json_find(root_.get(), "a", JsonType::array).type(), JsonType::array);
    EXPECT_TRUE(json_find(root_.get(), "t", JsonType::boolean));
    EXPECT_TRUE(json_find(root_.get(), "null", JsonType::null));
    EXPECT_FALSE(json_find(root_.get(), "o", JsonType::array));
    EXPECT_FALSE(json_find(root_.get(), "s", JsonType::object));
    EXPECT_FALSE(json_find(root_.get(), "n", JsonType::string));
    EXPECT_FALSE(json_find(root_.get(), "missing"));
    EXPECT_FALSE(json_find(root_.get(), "case"));  // no case folding
    EXPECT_EQ(json_string(at("Case")), "upper");
    EXPECT_EQ(json_string(at("dup")), "first");
    EXPECT_FALSE(json_find(at("a"), "x"));  // not an object
    EXPECT_FALSE(json_find(JsonNode(), "x"));
    EXPECT_EQ(json_string(json_find(at("o"), "k")), "v");
}

TEST_F(JsonAccess, ChildNamesTheMissingKey) {
    EXPECT_EQ(json_child(root_.get(), "s").type(), JsonType::string);
    // Three different causes give the same message: the key is absent, the parent is an array and
    // not an object, or the value has the wrong type.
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
    // Starts with an entry so that the calls must replace the content and not append to it. A
    // single string counts as a list of one, and an empty array is a success that clears the list.
    std::vector<std::string> list{"old"};
    EXPECT_TRUE(json_string_list(at("list"), list));
    EXPECT_EQ(list, (std::vector<std::string>{"p", "q"}));
    EXPECT_TRUE(json_string_list(at("single"), list));
    EXPECT_EQ(list, std::vector<std::string>{"only"});
    EXPECT_TRUE(json_string_list(at("empty"), list));
    EXPECT_TRUE(list.empty());

    // For a value that is neither a string nor an array the call returns false and leaves the list
    // as it was, so a default put there beforehand survives.
    list = {"kept"};
    for (const char* key : {"n", "o", "null", "missing"}) {
        EXPECT_FALSE(json_string_list(at(key), list)) << key;
        EXPECT_EQ(list, std::vector<std::string>{"kept"}) << key;
    }
}

TEST_F(JsonAccess, StringListStopsAtFirstNonString) {
    std::vector<std::string> list{"old"};
    // "a" is ["x", 7]. The old content is gone and "x" is stored by the time 7 throws, so after an
    // exception the list holds a partial result, unlike after a false return.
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
    // No case yields 777, so finding it afterwards shows that a refused value did not write to the
    // output.
    const uint64_t untouched = 777;
    // Numbers and strings follow different rules. The number -1 is refused, but the string " -1"
    // is read as signed and then converted, which adds 2^64 and gives 18446744073709551615; in the
    // same way -2^63 becomes 2^63. Text after the digits is ignored, so "+12abc" gives 12, while a
    // string with no leading digits is refused. "shuge" would fit uint64_t but exceeds the signed
    // range.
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
        // The throwing form must agree with the bool form on each row: the same value where it
        // accepts, a JsonError where it refuses.
        if (c.accepted) {
            EXPECT_EQ(json_require_uint64(at(c.key)), c.value);
        } else {
            EXPECT_THROW(json_require_uint64(at(c.key)), JsonError);
        }
    }
}

TEST_F(JsonAccess, AtChecksBounds) {
    EXPECT_EQ(json_string(json_at(at("list"), 1)), "q");
    // An index equal to the size, any index into an empty array, an object and an empty node all
    // end in the same std::out_of_range.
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

TEST_F(JsonAccess, NodeViewTypesAndValues) {
    struct Case {
        const char* key;
        JsonType type;
        size_t size, members;
        std::string_view text, number_text;
        std::optional<int64_t> integer;
        std::optional<double> number;
        bool boolean;
    };
    // size() counts array items and member_count() object members, and each is 0 for the other
    // kind. integer() is empty for 1.5 and for 2^64 - 1, while number() still gives a double for
    // both; the large one is rounded to 2^64, so number_text() is the way to its exact digits.
    const Case cases[] = {
        {"s", JsonType::string, 0, 0, "text", "", {}, {}, false},
        {"n", JsonType::number, 0, 0, "", "42", 42, 42.0, false},
        {"neg", JsonType::number, 0, 0, "", "-1", -1, -1.0, false},
        {"frac", JsonType::number, 0, 0, "", "1.5", {}, 1.5, false},
        {"big",
         JsonType::number,
         0,
         0,
         "",
         "18446744073709551615",
         {},
         18446744073709551615.0,
         false},
        {"null", JsonType::null, 0, 0, "", "", {}, {}, false},
        {"t", JsonType::boolean, 0, 0, "", "", {}, {}, true},
        {"f", JsonType::boolean, 0, 0, "", "", {}, {}, false},
        {"o", JsonType::object, 0, 1, "", "", {}, {}, false},
        {"a", JsonType::array, 2, 0, "", "", {}, {}, false},
        {"missing", JsonType::any, 0, 0, "", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        JsonNode node = at(c.key);
        EXPECT_EQ(node.type(), c.type);
        EXPECT_EQ(bool(node), c.type != JsonType::any);
        // is(JsonType::any) asks whether there is a node at all. An empty node has type() any and
        // yet is(any) is false, so the two tests are not interchangeable.
        EXPECT_EQ(node.is(JsonType::any), c.type != JsonType::any);
        EXPECT_EQ(node.size(), c.size);
        EXPECT_EQ(node.member_count(), c.members);
        EXPECT_EQ(node.text(), c.text);
        EXPECT_EQ(node.number_text(), c.number_text);
        EXPECT_EQ(node.integer(), c.integer);
        EXPECT_EQ(node.number(), c.number);
        // false is also the answer for nodes that are not booleans; the type has to be checked to
        // tell these from a real false.
        EXPECT_EQ(node.boolean(), c.boolean);
    }
}

TEST_F(JsonAccess, IteratesItemsAndMembersInDocumentOrder) {
    std::vector<std::string> items;
    for (JsonNode item : at("list").items()) items.push_back(json_string(item));
    EXPECT_EQ(items, (std::vector<std::string>{"p", "q"}));

    std::vector<std::string> keys;
    for (auto [key, value] : root_.get().members()) {
        keys.emplace_back(key);
        if (key == "dup") keys.back() += "=" + json_string(value);
    }
    // An ASSERT, because the fixed indexes below would read past the end of a shorter vector. Ten
    // keys, "s" to "a", precede the first "dup", which puts it at index 10.
    ASSERT_EQ(keys.size(), root_.get().member_count());
    EXPECT_EQ(keys.front(), "s");
    EXPECT_EQ(keys[10], "dup=first");
    EXPECT_EQ(keys[11], "dup=second");  // a later duplicate is still listed
    EXPECT_EQ(keys.back(), "utf8");

    // Wrong kinds and no node iterate nothing.
    for (JsonNode node : {at("o"), at("s"), JsonNode()})
        EXPECT_EQ(node.items().begin(), node.items().end());
    for (JsonNode node : {at("a"), at("n"), JsonNode()})
        EXPECT_EQ(node.members().begin(), node.members().end());
    // item() and member() answer an index past the end with an empty node, where json_at() throws.
    EXPECT_FALSE(at("a").item(2));
    EXPECT_FALSE(at("o").member(1).value);
    EXPECT_EQ(at("o").member(0).key, "k");
}

// ---- Checks made before a tree is built ----------------------------------------------

TEST(JsonNesting, LimitCountsArraysAndObjectsOutsideStringsAndComments) {
    const std::string deep_object = nested(kJsonMaxDepth, R"({"k":)", "1", "}");
    struct Case {
        std::string name, text;
        bool accepted;
    };
    // Refused rows lie just past the limit and accepted ones at or below it. With a limit of 10
    // the mixed row would have 10 / 2 + 1 = 6 pairs, so 12 levels. The siblings reach 1 + 9 = 10
    // each, since the first closes before the second opens. In the two marker rows a scanner that
    // took the marker inside the string for a comment would miss the brackets behind it and accept
    // the text.
    const Case cases[] = {
        {"arrays at the limit", nested(kJsonMaxDepth, "[", "", "]"), true},
        {"arrays past the limit", nested(kJsonMaxDepth + 1, "[", "", "]"), false},
        {"objects at the limit", deep_object, true},
        {"objects past the limit", "[" + deep_object + "]", false},
        {"mixed past the limit", nested(kJsonMaxDepth / 2 + 1, R"([{"k":)", "1", "}]"), false},
        {"siblings do not add up",
         "[" + nested(kJsonMaxDepth - 1, "[", "", "]") + "," +
             nested(kJsonMaxDepth - 1, "[", "", "]") + "]",
         true},
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped quote keeps the string open",
         nested(kJsonMaxDepth - 1, "[", R"(["\"[[[[[[[[\\"])", "]"), true},
        {"brackets in a block comment", "/* " + std::string(1000, '{') + " */ [1]", true},
        {"brackets in a line comment", "[1, // " + std::string(1000, '[') + "\n 2]", true},
        {"block comment marker in a string",
         R"(["/*",)" + nested(kJsonMaxDepth, "[", "", "]") + "]", false},
        {"line comment marker in a string", R"(["//",)" + nested(kJsonMaxDepth, "[", "", "]") + "]",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            // These texts are also complete, valid JSON, so the whole parse has to succeed and not
            // just the depth check.
            EXPECT_NO_THROW(parse_json(c.text));
        } else {
            std::string message = error_of(c.text);
            EXPECT_EQ(message.rfind("JSON error: nesting too deep", 0), 0u) << message;
        }
    }
}

TEST(JsonNul, EscapedNulInAnyStringIsRefused) {
    struct Case {
        const char* text;
        const char* string;  // what element 0 reads as when accepted; null: refused
    };
    // What matters is whether the backslash before u0000 is itself escaped. Two backslashes are
    // one literal backslash and the text passes; with three, the third starts a real NUL escape
    // and the text is refused. Keys are checked like values, and the same characters inside a
    // comment do not count.
    const Case cases[] = {
        {R"(["1.0\u0000.0"])", nullptr},
        {R"(["\u0000"])", nullptr},
        {R"([{"k\u0000ey": "v"}])", nullptr},
        {R"(["x\"\u0000"])", nullptr},
        {R"(["\\\u0000"])", nullptr},
        {R"(["\\u0000"])", "\\u0000"},  // an escaped backslash, then plain text
        {R"(["\u0001"])", "\x01"},
        {R"(["\u00001"])", nullptr},
        {"[\"a\"] /* \"\\u0000\" */", "a"},
        {"[\"a\"] // \\u0000", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.string) {
            JsonRoot root = parse_json(c.text);
            EXPECT_EQ(json_string(json_at(root.get(), 0)), c.string);
        } else {
            EXPECT_EQ(error_of(c.text), "JSON error: a string holds the escape \\u0000");
        }
    }
}

// ---- Generator ---------------------------------------------------------------------------

TEST(JsonGeneratorTest, BeautifiesWithOneSpaceIndent) {
    JsonGenerator gen;
    gen.begin_object();
    gen.key("k").string("v");
    gen.key("list").begin_array().string("a").string("b").end_array();
    gen.key("nested").begin_object().key("x").string("").end_object();
    gen.end_object();
    // Pretty output ends with a line break once the outermost value is closed; the compact form
    // below has none.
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

TEST(JsonGeneratorTest, CompactWritesEveryKindOfValue) {
    JsonGenerator gen({.pretty = false});
    gen.begin_array()
        .integer(0)
        .integer(9223372036854775807u)
        .integer(18446744073709551615u)  // beyond the signed range, as its digits
        .boolean(true)
        .boolean(false)
        .null()
        .begin_object()
        .key("k")
        .string("v")
        .end_object()
        .end_array();
    EXPECT_EQ(gen.text(),
              R"([0,9223372036854775807,18446744073709551615,true,false,null,{"k":"v"}])");
}

TEST(JsonGeneratorTest, CopiesParsedNodesUnchanged) {
    const std::string text =
        R"({"n":[1.50,-0,1e3,18446744073709551616],"s":"\u00e9","b":[true,false,null],)"
        R"("o":{"dup":1,"dup":2},"e":[],"eo":{}})";
    JsonRoot root = parse_json(text);
    JsonGenerator gen({.pretty = false});
    gen.node(root.get());
    EXPECT_EQ(gen.text(),
              R"({"n":[1.50,-0,1e3,18446744073709551616],"s":"é","b":[true,false,null],)"
              R"("o":{"dup":1,"dup":2},"e":[],"eo":{}})");
}

TEST(JsonGeneratorTest, EscapesAsJsonRequires) {
    JsonGenerator gen;
    gen.begin_array();
    gen.string(
        "q\"b\\s/t\tn\nr\rc\x01\x1f"
        "\xc3\xa9z");
    gen.end_array();
    EXPECT_EQ(gen.text(), "[\n \"q\\\"b\\\\s/t\\tn\\nr\\rc\\u0001\\u001F\xc3\xa9z\"\n]\n");
    // What is written reads back as the same text.
    JsonRoot root = parse_json(gen.text());
    EXPECT_EQ(json_string(json_at(root.get(), 0)), "q\"b\\s/t\tn\nr\rc\x01\x1f\xc3\xa9z");

    // A NUL is written escaped, and such a document is then refused on reading
    // rather than cut short.
    JsonGenerator nul;
    // The length of 3 keeps the NUL and the z, which the literal alone would lose.
    nul.string(std::string("a\0z", 3));
    EXPECT_EQ(nul.text(), "\"a\\u0000z\"\n");
    // The line break at the end of the generated text is plain white space inside the array, so
    // the refusal comes from the escaped NUL.
    EXPECT_THROW(parse_json("[" + nul.text() + "]"), JsonError);
}

TEST(JsonGeneratorTest, Utf8CheckOnlyWhenAsked) {
    const std::string bad = "bad\xff";
    JsonGenerator lax({.pretty = false});
    lax.string(bad);
    EXPECT_EQ(lax.text(), "\"bad\xff\"");
    JsonGenerator strict({.pretty = false, .validate_utf8 = true});
    // A valid two-byte character passes first, and inside an array a second string is allowed. The
    // failure that follows can therefore come only from the bad byte.
    strict.begin_array().string("\xc3\xa9");
    try {
        strict.string(bad);
        ADD_FAILURE() << "accepted";
    } catch (const std::logic_error&) {
        ADD_FAILURE() << "bad input is no programming error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON output: text is not valid UTF-8");
    }
}

TEST(JsonGeneratorTest, MisnestingIsALogicError) {
    JsonGenerator gen;
    gen.begin_object();
    EXPECT_THROW(gen.begin_object(), std::logic_error);  // a map key must be a string
    JsonGenerator done;
    done.string("one value");
    EXPECT_THROW(done.string("two"), std::logic_error);  // the document is complete
    // The refused second value leaves the finished text as it was.
    EXPECT_EQ(done.text(), "\"one value\"\n");
}

}  // namespace
}  // namespace orn::Updater
