#include "config/json.h"

#include <new>

#include "config/decimal.h"

namespace orn::Updater {

namespace {

constexpr size_t kErrorBufferSize = 1024;

const char kTypeError[] = "json type error";

yajl_type to_yajl(JsonType type) {
    switch (type) {
        case JsonType::object:
            return yajl_t_object;
        case JsonType::array:
            return yajl_t_array;
        case JsonType::any:
            break;
    }
    return yajl_t_any;
}

void check(yajl_gen_status status) {
    if (status != yajl_gen_status_ok) {
        throw std::logic_error("JSON generator refused a call (" +
                               std::to_string(static_cast<int>(status)) + ")");
    }
}

}  // namespace

JsonRoot::~JsonRoot() {
    if (root_) yajl_tree_free(root_);
}

JsonRoot& JsonRoot::operator=(JsonRoot&& other) noexcept {
    if (this != &other) {
        if (root_) yajl_tree_free(root_);
        root_ = other.root_;
        other.root_ = nullptr;
    }
    return *this;
}

JsonRoot parse_json(const std::string& text) {
    char error[kErrorBufferSize] = {};
    // c_str() ends the document at its first NUL byte.
    JsonNode root = yajl_tree_parse(text.c_str(), error, sizeof error);
    if (!root) {
        error[kErrorBufferSize - 1] = '\0';
        throw JsonError(std::string("JSON error: ") + error);
    }
    return JsonRoot(root);
}

JsonNode json_find(JsonNode node, const std::string& key, JsonType type) {
    if (!node) return nullptr;
    const char* path[] = {key.c_str(), nullptr};
    return yajl_tree_get(node, path, to_yajl(type));
}

JsonNode json_child(JsonNode node, const std::string& key, JsonType type) {
    JsonNode child = json_find(node, key, type);
    if (!child) throw JsonError("Can't get json " + key);
    return child;
}

std::string json_string(JsonNode node) {
    if (!node || node->type != yajl_t_string || !node->u.string) throw JsonError(kTypeError);
    return node->u.string;
}

bool json_string_list(JsonNode node, std::vector<std::string>& list) {
    if (!node) return false;
    if (node->type == yajl_t_array) {
        list.clear();
        for (size_t i = 0; i < node->u.array.len; ++i)
            list.push_back(json_string(node->u.array.values[i]));
        return true;
    }
    if (node->type == yajl_t_string) {
        list.assign(1, json_string(node));
        return true;
    }
    return false;
}

std::vector<std::string> json_require_string_list(JsonNode node) {
    std::vector<std::string> list;
    if (!json_string_list(node, list)) throw JsonError(kTypeError);
    return list;
}

bool json_uint64(JsonNode node, uint64_t& value) {
    if (!node) return false;
    if (node->type == yajl_t_number) {
        // Only numbers the library could read as a 64-bit integer count:
        // fractions and out-of-range values would otherwise turn into 0 or
        // a clamped maximum.
        if (!(node->u.number.flags & YAJL_NUMBER_INT_VALID) || node->u.number.i < 0) return false;
        value = static_cast<uint64_t>(node->u.number.i);
        return true;
    }
    if (node->type == yajl_t_string && node->u.string) {
        DecimalPrefix number = parse_decimal_prefix(node->u.string);
        if (!number.has_digits || number.overflow) return false;
        value = static_cast<uint64_t>(number.value);
        return true;
    }
    return false;
}

uint64_t json_require_uint64(JsonNode node) {
    uint64_t value = 0;
    if (!json_uint64(node, value)) throw JsonError(kTypeError);
    return value;
}

JsonNode json_at(JsonNode node, size_t index) {
    if (!node || node->type != yajl_t_array || index >= node->u.array.len) {
        throw std::out_of_range("Out of range in JSON array");
    }
    return node->u.array.values[index];
}

JsonGenerator::JsonGenerator() : gen_(yajl_gen_alloc(nullptr)) {
    if (!gen_) throw std::bad_alloc();
    yajl_gen_config(gen_, yajl_gen_beautify, 1);
    yajl_gen_config(gen_, yajl_gen_indent_string, " ");
}

JsonGenerator::~JsonGenerator() {
    yajl_gen_free(gen_);
}

void JsonGenerator::map_open() {
    check(yajl_gen_map_open(gen_));
}
void JsonGenerator::map_close() {
    check(yajl_gen_map_close(gen_));
}
void JsonGenerator::array_open() {
    check(yajl_gen_array_open(gen_));
}
void JsonGenerator::array_close() {
    check(yajl_gen_array_close(gen_));
}

void JsonGenerator::string(std::string_view text) {
    check(yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::string JsonGenerator::text() const {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    check(yajl_gen_get_buf(gen_, &buffer, &length));
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

}  // namespace orn::Updater
