/*
 * Turns the text of fault rules into FaultRule values and picks the rule that applies to a
 * request. Text is cut into lines, each line into words, and the first word is looked up in a
 * table that says whether a number must follow; what remains is an optional target. Errors leave
 * as exceptions that quote the line, so a caller gets either a complete set or none. Rules keep
 * the order in which they were added, and the lookup returns the first match, so earlier rules
 * win.
 */
#include "faults.h"

#include <charconv>

#include "store.h"

namespace orn::Server {

namespace {

struct KindName {
    const char* name;
    FaultKind kind;
    // True if the word after the name must be a number. Redirect has false here because its two
    // paths are checked separately.
    bool takes_value;
};

constexpr KindName kKinds[] = {
    {"status", FaultKind::status, true},
    {"redirect", FaultKind::redirect, false},
    {"corrupt-gzip", FaultKind::corrupt_gzip, false},
    {"wrong-content", FaultKind::wrong_content, false},
    {"truncate", FaultKind::truncate, true},
    {"cut", FaultKind::cut, true},
    {"stall", FaultKind::stall, true},
    {"drip", FaultKind::drip, true},
    {"bulk-omit", FaultKind::bulk_omit, false},
    {"bulk-reverse", FaultKind::bulk_reverse, false},
};

// The words are views into the caller's line and are valid only as long as its text. They have at
// least one character each, which parse_rule relies on when it reads words[1][0].
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // False after trailing blanks, where no word is left to add.
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

bool valid_target(std::string_view t) {
    return t == "*" || t == "bulk" || (!t.empty() && t[0] == '/') || is_object_id(t);
}

[[noreturn]] void bad(std::string_view line, const char* why) {
    throw std::invalid_argument("bad fault rule '" + std::string(line) + "': " + why);
}

}  // namespace

FaultRule FaultSet::parse_rule(std::string_view line) {
    const auto words = split_words(line);
    if (words.empty()) {
        bad(line, "empty");
    }
    const KindName* kind = nullptr;
    for (const auto& k : kKinds) {
        if (words[0] == k.name) {
            kind = &k;
        }
    }
    if (!kind) {
        bad(line, "unknown fault");
    }
    FaultRule rule;
    rule.kind = kind->kind;
    size_t next = 1;
    // Takes exactly two paths and returns before the general target handling. FROM is stored as
    // the target, so find() matches it as a path prefix like any other.
    if (rule.kind == FaultKind::redirect) {
        if (words.size() != 3 || words[1][0] != '/' || words[2][0] != '/') {
            bad(line, "expected: redirect /FROM /TO");
        }
        rule.target = std::string(words[1]);
        rule.to = std::string(words[2]);
        return rule;
    }
    if (kind->takes_value) {
        if (words.size() < 2) {
            bad(line, "missing number");
        }
        const auto w = words[1];
        // For an unsigned type from_chars accepts no sign and no leading space, and reports
        // overflow in ec. Comparing end with the end of the word refuses "10x", where only "10"
        // was read.
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), rule.value);
        if (ec != std::errc() || end != w.data() + w.size()) {
            bad(line, "not a number");
        }
        if (rule.kind == FaultKind::status && (rule.value < 100 || rule.value > 999)) {
            bad(line, "status must be 100-999");
        }
        // Zero is refused for drip only; "cut 0" and "stall 0" are valid and mean before the first
        // body byte.
        if (rule.kind == FaultKind::drip && rule.value == 0) {
            bad(line, "drip interval must be at least 1 ms");
        }
        // Index of the optional target: 1 after a bare name, 2 after a number. So "cut 10 bulk"
        // has 3 = next + 1 words and is accepted, while a fourth word is refused.
        next = 2;
    }
    if (rule.kind == FaultKind::bulk_reverse) {
        if (words.size() != 1) {
            bad(line, "takes no argument");
        }
        return rule;
    }
    if (words.size() > next + 1) {
        bad(line, "too many words");
    }
    if (words.size() == next + 1) {
        if (!valid_target(words[next])) {
            bad(line, "target must be *, bulk, an object id or a path starting with /");
        }
        rule.target = std::string(words[next]);
    }
    return rule;
}

FaultSet FaultSet::parse(std::string_view text) {
    FaultSet set;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        // Drops the end of a CRLF line, which would otherwise stick to the last word and turn "5"
        // into something that is not a number.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Looks past leading blanks, so an indented comment is skipped like one at the start of
        // the line.
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] != '#') {
            set.add(parse_rule(line));
        }
        pos = end + 1;
    }
    return set;
}

// The added rules go last, so find() prefers the rules already here when both match.
void FaultSet::append(const FaultSet& other) {
    rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
}

// The pointer leads into rules_, so adding rules or destroying the set makes it invalid.
const FaultRule* FaultSet::find(FaultKind kind, std::string_view path, std::string_view id) const {
    for (const auto& rule : rules_) {
        if (rule.kind != kind) {
            continue;
        }
        // A path target is a plain text prefix: "/zyt/ver" matches "/zyt/versions/main". If the
        // target is longer than the path, substr gives the whole path and the comparison fails. An
        // empty id matches no id target.
        const std::string& t = rule.target;
        // Bulk requests are the only ones on the objects folder itself.
        if (t == "*" || (t == "bulk" && path == "/zyt/objects/") ||
            (t[0] == '/' && path.substr(0, t.size()) == t) || (!id.empty() && t == id)) {
            return &rule;
        }
    }
    return nullptr;
}

// Must be kept in step with kKinds and parse_rule by hand, since nothing derives this text from
// them.
const char* fault_help() {
    return "Faults (--fault RULE, repeatable; or --fault-file FILE with one rule per line,\n"
           "re-read on every request, so a test can switch faults while the server runs):\n"
           "  status CODE [TARGET]      answer CODE with an empty body\n"
           "  redirect /FROM /TO        302 to /TO + the rest of a path starting with /FROM\n"
           "  corrupt-gzip [TARGET]     serve a gzip stream that fails to inflate\n"
           "  wrong-content [TARGET]    serve other content of the same length, uncompressed\n"
           "  truncate BYTES [TARGET]   end the body cleanly after BYTES\n"
           "  cut BYTES [TARGET]        drop the connection after BYTES of the body\n"
           "  stall BYTES [TARGET]      stop sending after BYTES; the connection stays open\n"
           "                            until the client leaves or the server stops\n"
           "  drip MS [TARGET]          send one byte every MS milliseconds without end: the\n"
           "                            body, then filler, until the client leaves\n"
           "  bulk-omit [TARGET]        leave matching records out of bulk streams\n"
           "  bulk-reverse              send bulk records in reverse order\n"
           "TARGET: * (all, the default), bulk (bulk requests and all their records), a\n"
           "64-hex object id (its GET and its bulk record) or a path prefix starting with /.\n"
           "Lines starting with # are comments.\n";
}

}  // namespace orn::Server
