#include "platform/path.h"

namespace orn {

namespace {

constexpr std::string_view kUtf8Error = "#utf8_error";

bool is_separator(PathChar c) {
    return c == '/' || c == '\\';
}

// Decodes one code point; returns false on malformed input.
bool decode_utf8(std::string_view s, size_t& i, char32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    int extra;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        i += 1;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F, extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F, extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
        return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        if (!decode_utf8(text, i, cp)) return false;
    }
    return true;
}

std::string relative_name_problem(std::string_view name) {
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
    while (true) {
        const size_t end = name.find('/', start);
        const std::string_view segment = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty segment also covers a trailing '/' and "a//b".
        if (segment.empty()) return "empty path segment";
        if (segment == "." || segment == "..") return "relative path segment '.' or '..'";
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

bool is_object_id(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string printable(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        char32_t cp;
        if (decode_utf8(text, i, cp) && cp >= 0x20 && cp != 0x7f) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // A control character, or one byte of a broken sequence: the rest
        // of that sequence is looked at again on its own.
        const auto c = static_cast<unsigned char>(text[start]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        i = start + 1;
    }
    return out;
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size()) {
        if (!decode_utf8(utf8, i, cp)) return u"#utf8_error";
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
                return std::string(kUtf8Error);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::string(kUtf8Error);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

#if defined(ZYT_WINDOWS)
PathString to_native(std::string_view utf8) {
    std::u16string w = to_utf16(utf8);
    return PathString(w.begin(), w.end());
}

std::string to_utf8(std::wstring_view native) {
    return to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

PathString join_path(const PathString& dir, std::string_view rel_utf8) {
    return join_path(dir, to_native(rel_utf8));
}

std::string parent_path(const std::string& p) {
    if (p.empty()) return {};
    for (size_t i = p.size() - 1; i-- > 0;) {
        if (p[i] == '/' || p[i] == '\\') return p.substr(0, i + 1);
    }
    return {};
}
#else
PathString to_native(std::string_view utf8) {
    return is_valid_utf8(utf8) ? PathString(utf8) : PathString(kUtf8Error);
}

std::string path_to_utf8(std::string_view native) {
    return is_valid_utf8(native) ? std::string(native) : std::string(kUtf8Error);
}
#endif

PathString join_path(const PathString& dir, const PathString& rel) {
    PathString out;
    out.reserve(dir.size() + rel.size() + 1);
    out = dir;
    if (!dir.empty() && !is_separator(dir.back()) && (rel.empty() || rel.front() != '/'))
        out.push_back(kNativeSeparator);
    out += rel;
    return out;
}

PathString parent_path(const PathString& p) {
    if (p.empty()) return {};
    // Start at the second-to-last character: one trailing separator is ignored.
    for (size_t i = p.size() - 1; i-- > 0;) {
        if (is_separator(p[i])) return p.substr(0, i + 1);
    }
    return {};
}

PathString base_name(const PathString& p) {
    for (size_t i = p.size(); i-- > 0;) {
        if (is_separator(p[i])) return p.substr(i + 1);
    }
    return p;
}

PathString native_separators(const PathString& p) {
    PathString out = p;
    for (auto& c : out) {
        if (is_separator(c)) c = kNativeSeparator;
    }
    return out;
}

}  // namespace orn
