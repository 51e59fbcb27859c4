// Reading and writing JSON over yajl.
//
// A document is parsed into a yajl tree owned by a JsonRoot; every node that
// the accessors hand out is borrowed from that tree and lives as long as the
// root. Accessors never log: they return a value, return false / null for
// the optional forms, or throw JsonError (json_at throws std::out_of_range).
// Nothing here is shared between threads; use a tree from one thread.
#pragma once

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cstddef>
#include <cstdint>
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

// A borrowed node of a parsed tree; null stands for "no node".
using JsonNode = yajl_val;

// Owns a parsed tree and frees it exactly once. Move-only.
class JsonRoot {
  public:
    JsonRoot() = default;
    explicit JsonRoot(JsonNode root) : root_(root) {}
    ~JsonRoot();
    JsonRoot(JsonRoot&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
    JsonRoot& operator=(JsonRoot&& other) noexcept;
    JsonRoot(const JsonRoot&) = delete;
    JsonRoot& operator=(const JsonRoot&) = delete;

    JsonNode get() const { return root_; }

  private:
    JsonNode root_ = nullptr;
};

enum class JsonType { any, object, array };

// Parses `text` up to its first NUL byte; comments are allowed.
// JsonError "JSON error: " + the parser's message (at most 1023 bytes).
JsonRoot parse_json(const std::string& text);

// The first member of object `node` whose key equals `key` byte for byte;
// null when `node` is not an object, the key is missing or the member is not
// of the wanted type.
JsonNode json_find(JsonNode node, const std::string& key, JsonType type = JsonType::any);
// As json_find; null -> JsonError "Can't get json " + key.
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

// Writes beautified JSON with one space of indent per level. Misnested calls
// are programming errors and throw std::logic_error.
class JsonGenerator {
  public:
    JsonGenerator();  // std::bad_alloc when yajl cannot allocate
    ~JsonGenerator();
    JsonGenerator(const JsonGenerator&) = delete;
    JsonGenerator& operator=(const JsonGenerator&) = delete;

    void map_open();
    void map_close();
    void array_open();
    void array_close();
    // Keys and values alike; escaped as JSON requires, "/" left alone.
    void string(std::string_view text);

    // Everything generated so far.
    std::string text() const;

  private:
    yajl_gen gen_;
};

}  // namespace orn::Updater
