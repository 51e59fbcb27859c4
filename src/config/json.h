// Reading and writing JSON for the updater and its tools.
//
// A document is parsed into a tree owned by a JsonRoot; every JsonNode handed
// out is a read-only view borrowed from that tree and lives as long as the
// root. The JSON library stays inside json.cpp.
//
// Before any tree is built the text is checked for two things the library's
// tree gets wrong: nesting deeper than kJsonMaxDepth (its builder and its
// release recurse once per level and overflow a small stack) and a \u0000
// escape (its strings are C strings, so "1.0\u0000.0" would read as "1.0").
//
// Accessors never log: they return a value, return false / no node for the
// optional forms, or throw JsonError (json_at throws std::out_of_range).
// Nothing here is shared between threads; use a tree from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orn::Updater {

// Message is one of: "JSON error: " + parser text, "json type error",
// "Can't get json " + key.
class JsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Documents nested deeper than this (arrays and objects together) are refused.
inline constexpr int kJsonMaxDepth = 64;

// `any` matches every node that exists.
enum class JsonType { any, object, array, string, number, boolean, null };

struct JsonMember;

// A borrowed, read-only view of one node; default-constructed it is "no
// node", which every accessor accepts and treats as absent. Cheap to copy.
class JsonNode {
  public:
    JsonNode() = default;

    explicit operator bool() const { return value_ != nullptr; }
    // Same node of the same tree.
    friend bool operator==(JsonNode a, JsonNode b) { return a.value_ == b.value_; }

    // The node's type; `any` for no node.
    JsonType type() const;
    // False for no node; `any` is true for every node.
    bool is(JsonType type) const;

    // The first member whose key equals `key` byte for byte; no node when
    // this is not an object, the key is missing or the member is not of the
    // wanted type.
    JsonNode find(std::string_view key, JsonType wanted = JsonType::any) const;

    // Elements of an array; 0 for anything else (objects included).
    size_t size() const;
    // Members of an object; 0 for anything else.
    size_t member_count() const;
    // Array element `i`; no node when this is no array or `i` >= size().
    JsonNode item(size_t i) const;
    // Object member `i` in document order; {"", no node} when this is no
    // object or `i` >= member_count().
    JsonMember member(size_t i) const;

    // A string node's UTF-8 text; empty for anything else.
    std::string_view text() const;
    // A number node as written in the document; empty for anything else.
    std::string_view number_text() const;
    // A number the library could read as a 64-bit signed integer (no
    // fraction, no exponent, in range); nothing for anything else.
    std::optional<int64_t> integer() const;
    // A number as a double; nothing for anything else.
    std::optional<double> number() const;
    // True only for the literal true.
    bool boolean() const;

    // Range-for over array elements (nothing unless an array).
    class Items;
    Items items() const;
    // Range-for over object members (nothing unless an object).
    class Members;
    Members members() const;

  private:
    friend class JsonRoot;
    explicit JsonNode(const void* value) : value_(value) {}
    const void* value_ = nullptr;
};

struct JsonMember {
    std::string_view key;
    JsonNode value;
};

// Index-based forward range shared by items() and members().
template <class Element, Element (JsonNode::*At)(size_t) const, size_t (JsonNode::*Count)() const>
class JsonRange {
  public:
    class iterator {
      public:
        iterator(JsonNode node, size_t i) : node_(node), i_(i) {}
        Element operator*() const { return (node_.*At)(i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& other) const { return i_ == other.i_; }

      private:
        JsonNode node_;
        size_t i_;
    };
    explicit JsonRange(JsonNode node) : node_(node) {}
    iterator begin() const { return {node_, 0}; }
    iterator end() const { return {node_, (node_.*Count)()}; }

  private:
    JsonNode node_;
};

class JsonNode::Items : public JsonRange<JsonNode, &JsonNode::item, &JsonNode::size> {
    using JsonRange::JsonRange;
};
class JsonNode::Members : public JsonRange<JsonMember, &JsonNode::member, &JsonNode::member_count> {
    using JsonRange::JsonRange;
};
inline JsonNode::Items JsonNode::items() const {
    return Items(*this);
}
inline JsonNode::Members JsonNode::members() const {
    return Members(*this);
}

// Owns a parsed tree and frees it exactly once. Move-only.
class JsonRoot {
  public:
    JsonRoot() = default;
    ~JsonRoot();
    JsonRoot(JsonRoot&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
    JsonRoot& operator=(JsonRoot&& other) noexcept;
    JsonRoot(const JsonRoot&) = delete;
    JsonRoot& operator=(const JsonRoot&) = delete;

    // The document's top node; no node for an empty root.
    JsonNode get() const { return JsonNode(root_); }

  private:
    friend JsonRoot parse_json(const std::string& text);
    explicit JsonRoot(void* root) : root_(root) {}
    void* root_ = nullptr;
};

// Parses `text` up to its first NUL byte; comments are allowed.
// JsonError "JSON error: " + the parser's message (at most 1023 bytes), also
// for nesting deeper than kJsonMaxDepth and for a \u0000 escape.
JsonRoot parse_json(const std::string& text);

// node.find(key, type) for callers that read better with free functions.
JsonNode json_find(JsonNode node, const std::string& key, JsonType type = JsonType::any);
// As json_find; no node -> JsonError "Can't get json " + key.
JsonNode json_child(JsonNode node, const std::string& key, JsonType type = JsonType::any);

// The node must be a string. JsonError "json type error" otherwise.
std::string json_string(JsonNode node);

// An array replaces `list` with its elements (a non-string element throws
// "json type error", leaving the elements before it in the list); a string
// makes `list` that one string. Anything else: false, `list` untouched.
bool json_string_list(JsonNode node, std::vector<std::string>& list);
// json_string_list into a new list; false -> JsonError "json type error".
std::vector<std::string> json_require_string_list(JsonNode node);

// A non-negative integer number, or a string read as a signed 64-bit decimal
// (leading white space and a sign allowed, stops at the first non-digit) and
// stored bit for bit. Anything else: false, `value` untouched.
bool json_uint64(JsonNode node, uint64_t& value);
// json_uint64; false -> JsonError "json type error".
uint64_t json_require_uint64(JsonNode node);

// Element `index` of an array node.
// std::out_of_range "Out of range in JSON array" for a non-array or a bad index.
JsonNode json_at(JsonNode node, size_t index);

struct JsonGeneratorOptions {
    // Beautified: one member or element per line, one space of indent per
    // level, a line break at the end. Otherwise no white space at all.
    bool pretty = true;
    // Refuse strings that are not UTF-8 (std::runtime_error).
    bool validate_utf8 = false;
};

// Writes one JSON document. Misnested calls (a value where a key is due, a
// second top-level value) are programming errors and throw std::logic_error.
// Every call returns the generator so that calls can be chained.
class JsonGenerator {
  public:
    JsonGenerator();  // pretty, no UTF-8 check; std::bad_alloc when out of memory
    explicit JsonGenerator(const JsonGeneratorOptions& options);
    ~JsonGenerator();
    JsonGenerator(const JsonGenerator&) = delete;
    JsonGenerator& operator=(const JsonGenerator&) = delete;

    JsonGenerator& begin_object();
    JsonGenerator& end_object();
    JsonGenerator& begin_array();
    JsonGenerator& end_array();
    // Keys and string values are escaped as JSON requires, "/" left alone.
    JsonGenerator& key(std::string_view name);
    JsonGenerator& string(std::string_view text);
    JsonGenerator& integer(uint64_t value);
    JsonGenerator& boolean(bool value);
    JsonGenerator& null();
    // A node of a parsed tree, copied unchanged (numbers keep their text).
    JsonGenerator& node(JsonNode value);

    // Everything generated so far.
    std::string text() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orn::Updater
