#include "names.h"

#include "platform/path.h"

namespace orn::Publish {

std::string release_name_problem(std::string_view name) {
    if (name.empty()) return "empty name";
    if (!is_valid_utf8(name)) return "not valid UTF-8";
    if (name.front() == '/') return "absolute name";
    for (unsigned char c : name) {
        if (c == 0) return "contains a NUL character";
        if (c < 0x20 || c == 0x7f) return "contains a control character";
        if (c == '\\') return "contains a backslash";
        if (c == ':') return "contains a colon";
    }
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        std::string_view segment = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty()) return "empty path segment";
        if (segment == "." || segment == "..") return "relative path segment";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

bool is_safe_word(std::string_view word) {
    if (word.empty() || word.size() > 64 || word.front() == '.') return false;
    for (char c : word) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_four_part_version(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        unsigned long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            ++i, ++digits;
        }
        if (digits == 0 || value > 65535) return false;
        ++parts;
        if (parts == 4) break;
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
    return i == text.size();
}

}  // namespace orn::Publish
