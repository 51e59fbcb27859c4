#include "platform/path.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>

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

char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    }
    return true;
}

// Windows opens a device, not a file, for these names in every folder, in
// any case and with any extension: "nul.txt" is the null device. Spaces
// before the first dot are dropped before the comparison ("nul .txt"), and
// the superscript digits count as digits for COM and LPT.
bool is_device_name(std::string_view segment) {
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"con", "prn", "aux", "nul"}) {
        if (equals_ignoring_ascii_case(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view prefix = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "com") && !equals_ignoring_ascii_case(prefix, "lpt"))
        return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    // U+00B9, U+00B2 and U+00B3 in UTF-8.
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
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
        // The rest of what Windows refuses in a name; a release must install
        // the same everywhere.
        if (std::string_view("<>\"|?*").find(char(c)) != std::string_view::npos)
            return std::string("contains '") + char(c) + "', which Windows does not allow";
    }
    size_t start = 0;
    while (true) {
        const size_t end = name.find('/', start);
        const std::string_view segment = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty segment also covers a trailing '/' and "a//b".
        if (segment.empty()) return "empty path segment";
        if (segment == "." || segment == "..") return "relative path segment '.' or '..'";
        // Windows drops these from the end of a name, so "a." would be "a".
        if (segment.back() == '.' || segment.back() == ' ')
            return "path segment ends in a dot or a space";
        if (is_device_name(segment)) return "reserved device name";
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

std::string reserved_name_problem(std::string_view name) {
    namespace names = installation_names;
    // `name` is `reserved` or lies below it.
    const auto at_or_below = [&](std::string_view reserved) {
        return equals_ignoring_ascii_case(name.substr(0, reserved.size()), reserved) &&
               (name.size() == reserved.size() || name[reserved.size()] == '/');
    };
    const std::string database = names::kDatabase;
    const struct {
        std::string name;
        const char* what;
    } kReserved[] = {
        {database, "the updater's database"},
        {database + "-journal", "a file of the updater's database"},
        {database + "-wal", "a file of the updater's database"},
        {database + "-shm", "a file of the updater's database"},
        {names::kConfig, "the updater's configuration"},
        {names::kLog, "the updater's log"},
        {names::kOldLog, "the updater's log"},
        {names::kLocalSource, "the updater's local source"},
        {names::kTrustedKeys, "the installation's trusted keys"},
        {names::kConfigNew, "the updater's configuration"},
        {names::kTrustedKeysNew, "the installation's trusted keys"},
        {names::kDownloads, "the updater's downloads folder"},
    };
    for (const auto& reserved : kReserved) {
        if (at_or_below(reserved.name))
            return "reserved for " + std::string(reserved.what) + " (" + reserved.name + ")";
    }
    const std::string_view prefix = names::kBackupPrefix;
    const std::string_view first = name.substr(0, name.find('/'));
    if (first.size() == prefix.size() + 3 &&
        equals_ignoring_ascii_case(first.substr(0, prefix.size()), prefix) &&
        std::all_of(first.begin() + prefix.size(), first.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return "reserved for the updater's backups (" + std::string(first) + ")";
    return {};
}

std::optional<CaseFoldedNames::Clash> CaseFoldedNames::add(std::string_view name,
                                                           std::string_view where) {
    // Every folder on the way and the name itself, each keyed by a hash of
    // its folded text, built in one pass: a deep name of a hostile list costs
    // time and memory in proportion to its length, not its square. A key is a
    // prefix that ends where a segment ends, so "datax" is no folder of
    // "data/x".
    struct Key {
        size_t end;
        uint64_t hash;
    };
    std::vector<Key> keys;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') keys.push_back(Key{i, hash});
        if (i < name.size()) hash = (hash ^ uint8_t(fold_ascii(name[i]))) * 1099511628211ull;
    }
    const auto same_folded = [&](std::string_view earlier, size_t end) {
        return equals_ignoring_ascii_case(earlier.substr(0, end), name.substr(0, end));
    };
    // Recorded names never spell a folder two ways, so the longest prefix
    // recorded before decides: spelled as there, every shorter one is too.
    // It is also the clash worth reporting: the same file spelled twice, not
    // its folder. (A hash that matches other text only hides that prefix.)
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const uint32_t first = first_.find(key->hash);
        if (first == FirstByHash::kNone) continue;
        const std::string_view earlier = name_at(first);
        if (!same_folded(earlier, key->end)) continue;
        if (earlier.substr(0, key->end) != name.substr(0, key->end))
            return Clash{std::string(earlier), where_of(first), key->end};
        break;
    }
    if (ends_.size() >= FirstByHash::kNone || arena_.size() + name.size() > UINT32_MAX)
        throw std::length_error("too many names in one list");
    const auto index = static_cast<uint32_t>(ends_.size());
    bool added = false;
    for (const Key& key : keys) added |= first_.try_emplace(key.hash, index);
    if (added) {
        if (wheres_.empty() || wheres_.back().text != where)
            wheres_.push_back(Where{index, std::string(where)});
        arena_.append(name);
        ends_.push_back(static_cast<uint32_t>(arena_.size()));
    }
    return std::nullopt;
}

size_t CaseFoldedNames::FirstByHash::slot_of(uint64_t hash) const {
    // FNV's low bits are its weakest: the top bits of a Fibonacci product
    // pick the slot. Only called once the table has slots.
    return size_t((hash * 0x9e3779b97f4a7c15ull) >> shift_);
}

uint32_t CaseFoldedNames::FirstByHash::find(uint64_t hash) const {
    if (indexes_.empty()) return kNone;
    const size_t mask = indexes_.size() - 1;
    for (size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
        if (indexes_[slot] == kNone) return kNone;
        if (hashes_[slot] == hash) return indexes_[slot];
    }
}

bool CaseFoldedNames::FirstByHash::try_emplace(uint64_t hash, uint32_t index) {
    // Full at seven eighths: linear probes stay within a cache line or few.
    if ((count_ + 1) * 8 > indexes_.size() * 7) grow();
    const size_t mask = indexes_.size() - 1;
    size_t slot = slot_of(hash);
    for (; indexes_[slot] != kNone; slot = (slot + 1) & mask) {
        if (hashes_[slot] == hash) return false;
    }
    hashes_[slot] = hash;
    indexes_[slot] = index;
    ++count_;
    return true;
}

void CaseFoldedNames::FirstByHash::grow() {
    std::vector<uint64_t> hashes = std::move(hashes_);
    std::vector<uint32_t> indexes = std::move(indexes_);
    const size_t size = indexes.empty() ? 64 : indexes.size() * 2;
    hashes_.assign(size, 0);
    indexes_.assign(size, kNone);
    shift_ = 64 - std::countr_zero(size);
    count_ = 0;
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i] != kNone) try_emplace(hashes[i], indexes[i]);
    }
}

std::string_view CaseFoldedNames::name_at(uint32_t i) const {
    const uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(start, ends_[i] - start);
}

const std::string& CaseFoldedNames::where_of(uint32_t i) const {
    // The last run that starts at or before name i.
    const auto after = std::upper_bound(wheres_.begin(), wheres_.end(), i,
                                        [](uint32_t n, const Where& w) { return n < w.first; });
    return std::prev(after)->text;
}

std::string CaseFoldedNames::describe(std::string_view name, std::string_view where,
                                      const Clash& clash) {
    std::string text(name);
    text += " and " + clash.earlier;
    if (where != clash.earlier_where && !clash.earlier_where.empty())
        text += " in " + clash.earlier_where;
    if (clash.length != name.size() || clash.length != clash.earlier.size()) {
        text += " (" + std::string(name.substr(0, clash.length)) + " and " +
                clash.earlier.substr(0, clash.length) + ")";
    }
    return text;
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
