/*
 * Wraps the yajl library for reading and writing JSON. Reading scans the text for what the tree
 * cannot represent, lets yajl build the tree and hands it to a JsonRoot; JsonNode views then look
 * into it without copying, and the json_ functions turn missing or mistyped nodes into errors or
 * false. Writing goes through JsonGenerator, which passes each call to a yajl generator and turns
 * a bad status into an exception. The two sides meet in JsonGenerator::node, which writes a parsed
 * subtree back out.
 */
#include "config/json.h"

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cstring>
#include <limits>
#include <new>

#include "config/decimal.h"

namespace orn::Updater {

namespace {

constexpr size_t kErrorBufferSize = 1024;

const char kTypeError[] = "json type error";

// Nodes store a plain const void* so that the header needs no yajl types. The const is cast away
// only because yajl_val is a pointer to non-const.
yajl_val val(const void* value) {
    return static_cast<yajl_val>(const_cast<void*>(value));
}

// Refuses what the tree would get wrong, without building anything: nesting
// deeper than kJsonMaxDepth and a \u0000 escape inside a string. Brackets in
// strings and comments do not count; syntax errors are left to the parser.
void check_before_parsing(std::string_view text) {
    int depth = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // Steps over a whole string so that brackets and slashes inside it are ignored.
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] != '\\') continue;
                // Since the character after a backslash is skipped, an escaped backslash followed
                // by the letters u0000 is ordinary text and passes. The index i + 1 is at most n,
                // which compare accepts.
                if (text.compare(i + 1, 5, "u0000") == 0)
                    throw JsonError("JSON error: a string holds the escape \\u0000");
                ++i;  // the escaped character never ends the string
            }
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            i = text.find('\n', i + 2);
            if (i == std::string_view::npos) i = n;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            i = i == std::string_view::npos ? n : i + 2;
        } else {
            if (c == '[' || c == '{') {
                // Level 64 passes and the 65th opening bracket throws. Objects and arrays share
                // one counter.
                if (++depth > kJsonMaxDepth) {
                    throw JsonError("JSON error: nesting too deep (more than " +
                                    std::to_string(kJsonMaxDepth) + " levels)");
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                // Stray closing brackets must not take the count below zero, or they would buy
                // extra levels for what follows.
                --depth;
            }
            ++i;
        }
    }
}

}  // namespace

// ---- JsonNode ---------------------------------------------------------------

JsonType JsonNode::type() const {
    switch (value_ ? val(value_)->type : yajl_t_any) {
        case yajl_t_string:
            return JsonType::string;
        case yajl_t_number:
            return JsonType::number;
        case yajl_t_object:
            return JsonType::object;
        case yajl_t_array:
            return JsonType::array;
        case yajl_t_true:
        case yajl_t_false:
            return JsonType::boolean;
        case yajl_t_null:
            return JsonType::null;
        case yajl_t_any:
            break;
    }
    return JsonType::any;
}

bool JsonNode::is(JsonType wanted) const {
    // type() also gives `any` for no node, so the pointer has to be tested separately.
    return value_ && (wanted == JsonType::any || type() == wanted);
}

JsonNode JsonNode::find(std::string_view key, JsonType wanted) const {
    if (!is(JsonType::object)) return {};
    const auto& object = val(value_)->u.object;
    for (size_t i = 0; i < object.len; ++i) {
        // The search ends at the first equal key. If that member has the wrong type the result is
        // no node, even when a later duplicate would fit.
        if (key == object.keys[i]) {
            JsonNode found(object.values[i]);
            return found.is(wanted) ? found : JsonNode();
        }
    }
    return {};
}

size_t JsonNode::size() const {
    return is(JsonType::array) ? val(value_)->u.array.len : 0;
}

size_t JsonNode::member_count() const {
    return is(JsonType::object) ? val(value_)->u.object.len : 0;
}

JsonNode JsonNode::item(size_t i) const {
    // size() is 0 for anything but an array, so this one test also guards the union access below.
    if (i >= size()) return {};
    return JsonNode(val(value_)->u.array.values[i]);
}

JsonMember JsonNode::member(size_t i) const {
    if (i >= member_count()) return {};
    const auto& object = val(value_)->u.object;
    return {object.keys[i], JsonNode(object.values[i])};
}

std::string_view JsonNode::text() const {
    // The view points into the tree and must not outlive its root.
    return is(JsonType::string) && val(value_)->u.string ? val(value_)->u.string : "";
}

std::string_view JsonNode::number_text() const {
    return is(JsonType::number) ? val(value_)->u.number.r : "";
}

std::optional<int64_t> JsonNode::integer() const {
    // yajl sets the flag while parsing, and the integer field means something only when it is set.
    // A value such as 1.5 therefore yields nothing here, though number() can return it.
    if (!is(JsonType::number) || !(val(value_)->u.number.flags & YAJL_NUMBER_INT_VALID)) return {};
    return val(value_)->u.number.i;
}

std::optional<double> JsonNode::number() const {
    if (!is(JsonType::number) || !(val(value_)->u.number.flags & YAJL_NUMBER_DOUBLE_VALID))
        return {};
    return val(value_)->u.number.d;
}

bool JsonNode::boolean() const {
    return value_ && val(value_)->type == yajl_t_true;
}

// ---- JsonRoot and parsing ----------------------------------------------------

JsonRoot::~JsonRoot() {
    if (root_) yajl_tree_free(val(root_));
}

JsonRoot& JsonRoot::operator=(JsonRoot&& other) noexcept {
    // Without this test a self-move would free the tree and keep the dangling pointer. Nodes taken
    // from the tree held before the assignment become invalid.
    if (this != &other) {
        if (root_) yajl_tree_free(val(root_));
        root_ = other.root_;
        other.root_ = nullptr;
    }
    return *this;
}

// The scan and the parser both get the text up to the same NUL, so nothing is parsed that was not
// scanned first.
JsonRoot parse_json(const std::string& text) {
    // c_str() ends the document at its first NUL byte.
    check_before_parsing(text.c_str());
    char error[kErrorBufferSize] = {};
    yajl_val root = yajl_tree_parse(text.c_str(), error, sizeof error);
    if (!root) {
        error[kErrorBufferSize - 1] = '\0';
        throw JsonError(std::string("JSON error: ") + error);
    }
    return JsonRoot(root);
}

// ---- Typed accessors -----------------------------------------------------------

JsonNode json_find(JsonNode node, const std::string& key, JsonType type) {
    return node.find(key, type);
}

JsonNode json_child(JsonNode node, const std::string& key, JsonType type) {
    JsonNode child = node.find(key, type);
    if (!child) throw JsonError("Can't get json " + key);
    return child;
}

std::string json_string(JsonNode node) {
    if (!node.is(JsonType::string)) throw JsonError(kTypeError);
    return std::string(node.text());
}

bool json_string_list(JsonNode node, std::vector<std::string>& list) {
    if (node.is(JsonType::array)) {
        list.clear();
        for (JsonNode item : node.items()) list.push_back(json_string(item));
        return true;
    }
    if (node.is(JsonType::string)) {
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
    if (node.is(JsonType::number)) {
        // Only numbers the library could read as a 64-bit integer count:
        // fractions and out-of-range values would otherwise turn into 0 or
        // a clamped maximum.
        std::optional<int64_t> number = node.integer();
        if (!number || *number < 0) return false;
        value = static_cast<uint64_t>(*number);
        return true;
    }
    if (node.is(JsonType::string)) {
        DecimalPrefix number = parse_decimal_prefix(node.text());
        // A string may be negative where a number may not: "-1" is stored as 18446744073709551615,
        // while the number -1 is refused. "12abc" gives 12.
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
    JsonNode item = node.item(index);
    if (!item) throw std::out_of_range("Out of range in JSON array");
    return item;
}

// ---- JsonGenerator ---------------------------------------------------------------

struct JsonGenerator::State {
    // Owned here so that the generator is freed even when the JsonGenerator constructor throws.
    yajl_gen gen = nullptr;
    ~State() {
        if (gen) yajl_gen_free(gen);
    }
    void check(yajl_gen_status status) const {
        if (status == yajl_gen_status_ok) return;
        // Arises only with validate_utf8 switched on. Other failures, such as a second top-level
        // value, are reported as errors of the calling code.
        if (status == yajl_gen_invalid_string)
            throw std::runtime_error("JSON output: text is not valid UTF-8");
        throw std::logic_error("JSON generator refused a call (" +
                               std::to_string(static_cast<int>(status)) + ")");
    }
};

JsonGenerator::JsonGenerator() : JsonGenerator(JsonGeneratorOptions{}) {}

JsonGenerator::JsonGenerator(const JsonGeneratorOptions& options)
    : state_(std::make_unique<State>()) {
    state_->gen = yajl_gen_alloc(nullptr);
    if (!state_->gen) throw std::bad_alloc();
    if (options.pretty) {
        yajl_gen_config(state_->gen, yajl_gen_beautify, 1);
        // yajl keeps the pointer and does not copy the text, so the indent has to outlive the
        // generator, as a literal does.
        yajl_gen_config(state_->gen, yajl_gen_indent_string, " ");
    }
    if (options.validate_utf8) yajl_gen_config(state_->gen, yajl_gen_validate_utf8, 1);
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares it.
JsonGenerator::~JsonGenerator() = default;

JsonGenerator& JsonGenerator::begin_object() {
    state_->check(yajl_gen_map_open(state_->gen));
    return *this;
}
JsonGenerator& JsonGenerator::end_object() {
    state_->check(yajl_gen_map_close(state_->gen));
    return *this;
}
JsonGenerator& JsonGenerator::begin_array() {
    state_->check(yajl_gen_array_open(state_->gen));
    return *this;
}
JsonGenerator& JsonGenerator::end_array() {
    state_->check(yajl_gen_array_close(state_->gen));
    return *this;
}

// yajl tells keys from values by position alone, so inside an array this would write an ordinary
// string element.
JsonGenerator& JsonGenerator::key(std::string_view name) {
    return string(name);
}

JsonGenerator& JsonGenerator::string(std::string_view text) {
    state_->check(yajl_gen_string(state_->gen, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size()));
    return *this;
}

JsonGenerator& JsonGenerator::integer(uint64_t value) {
    // The library writes signed integers; larger values go out as their text.
    if (value <= static_cast<uint64_t>(std::numeric_limits<long long>::max())) {
        state_->check(yajl_gen_integer(state_->gen, static_cast<long long>(value)));
    } else {
        const std::string digits = std::to_string(value);
        // yajl_gen_number writes the bytes as given without checking them, so only a valid number
        // may be passed.
        state_->check(yajl_gen_number(state_->gen, digits.data(), digits.size()));
    }
    return *this;
}

JsonGenerator& JsonGenerator::boolean(bool value) {
    state_->check(yajl_gen_bool(state_->gen, value));
    return *this;
}

JsonGenerator& JsonGenerator::null() {
    state_->check(yajl_gen_null(state_->gen));
    return *this;
}

// Recurses once per level. Trees from parse_json are at most kJsonMaxDepth deep, which bounds the
// stack used.
JsonGenerator& JsonGenerator::node(JsonNode value) {
    switch (value.type()) {
        case JsonType::string:
            return string(value.text());
        case JsonType::number: {
            const std::string_view digits = value.number_text();
            // Writing the original text avoids a trip through double, so 1.10 stays 1.10 and long
            // numbers lose no digits.
            state_->check(yajl_gen_number(state_->gen, digits.data(), digits.size()));
            return *this;
        }
        case JsonType::boolean:
            return boolean(value.boolean());
        case JsonType::array:
            begin_array();
            for (JsonNode item : value.items()) node(item);
            return end_array();
        case JsonType::object:
            begin_object();
            for (auto [name, member] : value.members()) key(name).node(member);
            return end_object();
        case JsonType::null:
        case JsonType::any:
            break;
    }
    // No node is written as null too, so a key already written still gets its value.
    return null();
}

std::string JsonGenerator::text() const {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    state_->check(yajl_gen_get_buf(state_->gen, &buffer, &length));
    // The buffer belongs to the generator, so the text is copied out. It is not cleared, and a
    // later call returns the whole document again.
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

}  // namespace orn::Updater
