/*
 * Wraps yajl's C tree and generator so that memory is released by destructors and failures become
 * exceptions. The reading functions accept a null node, because yajl's type macros test for null
 * first, so lookups can be chained without checks in between. JsonWriter passes each generator
 * status through check() and returns itself for chaining, and node() copies parsed values across
 * by recursion.
 */
#include "json_io.h"

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <limits>
#include <stdexcept>

namespace orn::Publish {

JsonTree::JsonTree(const std::string& text, const std::string& what) {
    char error[1024] = {};
    root_ = yajl_tree_parse(text.c_str(), error, sizeof error);
    // On failure yajl returns null and there is no tree to free, which matters because the
    // destructor does not run after a throwing constructor.
    if (!root_) throw std::runtime_error(what + ": JSON error: " + error);
}

JsonTree::~JsonTree() {
    yajl_tree_free(root_);
}

// Scans the members in order, so the first of several equal keys wins.
JsonNode json_member(JsonNode node, std::string_view key) {
    if (!YAJL_IS_OBJECT(node)) return nullptr;
    for (size_t i = 0; i < node->u.object.len; ++i) {
        if (key == node->u.object.keys[i]) return node->u.object.values[i];
    }
    return nullptr;
}

bool json_is_object(JsonNode node) {
    return YAJL_IS_OBJECT(node);
}
bool json_is_array(JsonNode node) {
    return YAJL_IS_ARRAY(node);
}
bool json_is_string(JsonNode node) {
    return YAJL_IS_STRING(node);
}

size_t json_size(JsonNode array) {
    return YAJL_IS_ARRAY(array) ? array->u.array.len : 0;
}

JsonNode json_element(JsonNode array, size_t i) {
    // A node that is not an array has size 0, so each index throws for it, also when the node is
    // null.
    if (i >= json_size(array)) throw std::out_of_range("JSON array index");
    return array->u.array.values[i];
}

std::string json_text(JsonNode node) {
    return YAJL_IS_STRING(node) ? node->u.string : "";
}

size_t json_member_count(JsonNode object) {
    return YAJL_IS_OBJECT(object) ? object->u.object.len : 0;
}

std::string json_key(JsonNode object, size_t i) {
    if (i >= json_member_count(object)) throw std::out_of_range("JSON member index");
    return object->u.object.keys[i];
}

JsonNode json_value(JsonNode object, size_t i) {
    if (i >= json_member_count(object)) throw std::out_of_range("JSON member index");
    return object->u.object.values[i];
}

JsonWriter::JsonWriter() : gen_(yajl_gen_alloc(nullptr)) {
    if (!gen_) throw std::bad_alloc();
    // Makes the generator report bad UTF-8 as a status, which check() turns into an exception;
    // without it such text would be written out.
    yajl_gen_config(gen_, yajl_gen_validate_utf8, 1);
}

JsonWriter::~JsonWriter() {
    yajl_gen_free(gen_);
}

// Bad text comes from the data and is a runtime error. Other statuses point to wrong use of the
// writer, such as a value where a key belongs, and are logic errors.
void JsonWriter::check(int status) {
    switch (status) {
        case yajl_gen_status_ok:
            return;
        case yajl_gen_invalid_string:
            throw std::runtime_error("JSON output: text is not valid UTF-8");
        default:
            throw std::logic_error("JSON output: generator error " + std::to_string(status));
    }
}

JsonWriter& JsonWriter::open_object() {
    check(yajl_gen_map_open(gen_));
    return *this;
}
JsonWriter& JsonWriter::close_object() {
    check(yajl_gen_map_close(gen_));
    return *this;
}
JsonWriter& JsonWriter::open_array() {
    check(yajl_gen_array_open(gen_));
    return *this;
}
JsonWriter& JsonWriter::close_array() {
    check(yajl_gen_array_close(gen_));
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    check(yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(s.data()), s.size()));
    return *this;
}

JsonWriter& JsonWriter::integer(uint64_t v) {
    // yajl writes signed integers; larger values go out as their decimal text.
    if (v <= static_cast<uint64_t>(std::numeric_limits<long long>::max())) {
        check(yajl_gen_integer(gen_, static_cast<long long>(v)));
    } else {
        std::string digits = std::to_string(v);
        check(yajl_gen_number(gen_, digits.c_str(), digits.size()));
    }
    return *this;
}

JsonWriter& JsonWriter::node(JsonNode n) {
    if (YAJL_IS_STRING(n)) return string(n->u.string);
    if (YAJL_IS_NUMBER(n)) {
        // Uses the number's source text, so 1.10 stays 1.10 and large integers lose no digits.
        const char* t = n->u.number.r;
        check(yajl_gen_number(gen_, t, std::char_traits<char>::length(t)));
    } else if (YAJL_IS_TRUE(n) || YAJL_IS_FALSE(n)) {
        check(yajl_gen_bool(gen_, YAJL_IS_TRUE(n)));
    } else if (YAJL_IS_ARRAY(n)) {
        open_array();
        for (size_t i = 0; i < n->u.array.len; ++i) node(n->u.array.values[i]);
        close_array();
    } else if (YAJL_IS_OBJECT(n)) {
        open_object();
        for (size_t i = 0; i < n->u.object.len; ++i) {
            string(n->u.object.keys[i]);
            node(n->u.object.values[i]);
        }
        close_object();
    } else {
        // Reached for a JSON null and also for a null pointer, so a missing node is written as
        // null.
        check(yajl_gen_null(gen_));
    }
    return *this;
}

std::string JsonWriter::text() const {
    const unsigned char* buf = nullptr;
    size_t len = 0;
    yajl_gen_get_buf(gen_, &buf, &len);
    // Copies the bytes, since the buffer belongs to the generator and is freed with it.
    return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace orn::Publish
