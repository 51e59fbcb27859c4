// Thin owners for yajl's tree parser and generator as the publisher uses
// them. Both throw std::runtime_error with the caller's context on failure.
// Single-threaded; a JsonTree's nodes are borrowed and die with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct yajl_val_s;
struct yajl_gen_t;

namespace orn::Publish {

using JsonNode = yajl_val_s*;

class JsonTree {
  public:
    // `what` names the document in the error: "<what>: JSON error: <text>".
    JsonTree(const std::string& text, const std::string& what);
    ~JsonTree();
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    JsonNode root() const { return root_; }

  private:
    JsonNode root_;
};

// Member lookups on an object node; null when absent, when `node` is not an
// object, or (for the typed forms) when the member has another type.
JsonNode json_member(JsonNode node, std::string_view key);
bool json_is_object(JsonNode node);
bool json_is_array(JsonNode node);
bool json_is_string(JsonNode node);
size_t json_size(JsonNode array);                 // element count; 0 unless an array
JsonNode json_element(JsonNode array, size_t i);  // i < json_size(array)
std::string json_text(JsonNode string_node);      // "" unless a string
// Object member count and key/value access; 0 / null unless an object.
size_t json_member_count(JsonNode object);
std::string json_key(JsonNode object, size_t i);
JsonNode json_value(JsonNode object, size_t i);

// Compact output: no spaces, no line breaks. Strings must be UTF-8 (checked).
class JsonWriter {
  public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& open_object();
    JsonWriter& close_object();
    JsonWriter& open_array();
    JsonWriter& close_array();
    JsonWriter& string(std::string_view s);
    JsonWriter& integer(uint64_t v);
    // Writes a node of a parsed tree unchanged (numbers keep their text).
    JsonWriter& node(JsonNode n);
    std::string text() const;

  private:
    void check(int status);
    yajl_gen_t* gen_;
};

}  // namespace orn::Publish
