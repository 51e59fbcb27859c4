/*
 * Checks the path helpers, the text conversions, the rules for relative and reserved names, the
 * detection of names that differ only in case, and the two helpers for object ids and printable
 * text. Most tests run a table of inputs through one function and print the failing input. Tests
 * of native paths build both input and expectation with native(), so one table serves UTF-16 paths
 * on Windows and UTF-8 paths on POSIX. Name checks take plain UTF-8 and expect the same answer on
 * both.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cctype>

namespace orn {
namespace {

// Test text (UTF-8) as a native path; '|' stands for the native separator.
PathString native(const char* text) {
    std::string s(text);
    // Only '|' is replaced: '/' and '\' pass through as written, so a case can mix a fixed
    // separator with the native one. A path that really contains '|' cannot be written this way.
    for (char& c : s)
        if (c == '|') c = char(kNativeSeparator);
    return to_native(s);
}

// The two sides are not treated alike. A '/' or '\' at the end of the directory suppresses the
// separator, but at the start of the second part only '/' does, so "/x" and "\a" still get one
// between them.
TEST(JoinPath, InsertsSeparatorOnlyWhenNeeded) {
    struct Case {
        const char* dir;
        const char* rel;
        const char* joined;
    } cases[] = {
        {"/x", "a/b", "/x|a/b"},       {"/x/", "a", "/x/a"},    {"", "a", "a"},
        {"/x", "/a", "/x/a"},          {"/x", "\\a", "/x|\\a"}, {"C:\\x\\", "a", "C:\\x\\a"},
        {"C:\\x", "a/b", "C:\\x|a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_path(native(c.dir), native(c.rel)), native(c.joined))
            << c.dir << " + " << c.rel;
}

// The search starts at the second-to-last character. In "a/b/c/" it skips the final '/', meets the
// one at index 3 and keeps "a/b/". For "/" there is no character left to look at, so the result is
// empty.
TEST(ParentPath, KeepsTrailingSeparatorAndIgnoresOneAtTheEnd) {
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"a/b/c", "a/b/"},
        {"a/b/c/", "a/b/"},
        {"c", ""},
        {"/", ""},
        {"", ""},
        {"dir/sub/", "dir/"},
        {"file.txt", ""},
        {"C:\\Games\\bin\\", "C:\\Games\\"},
        {"/home/u", "/home/"},
        {"/home", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_path(native(c.path)), native(c.parent)) << c.path;
}

// A parent is shorter than its path, because the last character is never part of the search.
// Callers can therefore loop until the result is empty: "/" is visited once and then ends the
// walk.
TEST(ParentPath, WalkUpwardsEndsAfterTheRoot) {
    std::vector<PathString> seen;
    for (PathString d = native("/games/zyt/bin/"); !d.empty(); d = parent_path(d))
        seen.push_back(d);
    EXPECT_EQ(seen, (std::vector<PathString>{native("/games/zyt/bin/"), native("/games/zyt/"),
                                             native("/games/"), native("/")}));
}

TEST(BaseName, TextAfterLastSeparator) {
    EXPECT_EQ(base_name(native("a/b/c.txt")), native("c.txt"));
    EXPECT_EQ(base_name(native("a\\b")), native("b"));
    EXPECT_EQ(base_name(native("plain")), native("plain"));
    // Unlike parent_path, base_name does not ignore a trailing separator, so a folder written with
    // one has an empty base name.
    EXPECT_EQ(base_name(native("dir/")), native(""));
}

TEST(NativeSeparators, RewritesTheForeignSeparator) {
    EXPECT_EQ(native_separators(native("a\\b/c")), native("a|b|c"));
}

TEST(Utf, RoundTripsAndMarksBrokenInput) {
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x8E\xAE";  // Grüße € 🎮
    std::u16string wide = to_utf16(text);
    // Index 2 is the third character: its two UTF-8 bytes have become one UTF-16 unit.
    EXPECT_EQ(wide[2], u'\u00FC');
    // The last character, U+1F3AE, travels as the surrogate pair D83C DFAE, so this covers both
    // joining a pair and writing four bytes.
    EXPECT_EQ(to_utf8(wide), text);
    EXPECT_EQ(path_utf8(to_native(text)), text);

    // In order: a lead byte with nothing after it, an overlong '/', the surrogate U+D800, a byte
    // that cannot start a sequence, a continuation byte on its own, and 0x110000, one past the
    // last code point.
    const char* broken[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80",
                            "\xFF", "ab\x80",   "\xF4\x90\x80\x80"};
    for (const char* b : broken) {
        EXPECT_EQ(to_utf16(b), u"#utf8_error") << b;
        EXPECT_EQ(to_native(b), native("#utf8_error"));
#if defined(ZYT_POSIX)
        // A native path is a byte string here, so the broken bytes can be handed to path_utf8
        // directly.
        EXPECT_EQ(path_utf8(b), "#utf8_error");
#endif
        EXPECT_FALSE(is_valid_utf8(b));
    }
    // A high surrogate at the end of the text has no partner to combine with.
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800))), "#utf8_error");
#if defined(ZYT_WINDOWS)
    // A native name is UTF-16 here: a lone surrogate is what cannot be converted.
    EXPECT_EQ(path_utf8(PathString(1, wchar_t(0xD800))), "#utf8_error");
#endif
}

TEST(RelativeName, AcceptsNamesThatStayInsideTheBase) {
    // Dots are refused only as a whole "." or ".." segment or at a segment's end, so "..a" and
    // "a..b" pass. A device name must fill the part before the first dot: "com10" has one digit
    // too many, and "x.con" is judged by "x".
    const std::string good[] = {
        "a",
        "bin/game.exe",
        "a/b/c.txt",
        "..a",
        "a..b",
        ".hidden",
        "dir/.config/x",
        "a/.b",
        "Data/Sub dir/x y.txt",
        "\xc3\xbc"
        "ber/\xe3\x83\x95",      // über/フ
        "\xf0\x9f\x8e\xae.png",  // U+1F3AE, four bytes
        "\xf4\x8f\xbf\xbf",      // U+10FFFF, the last code point
        "\xed\x9f\xbf",          // U+D7FF, just below the surrogates
        "\xee\x80\x80",          // U+E000, just above them
        // Near the names Windows keeps for itself, but none of them.
        "console.txt",
        "nul_data",
        "com10",
        "a.b",
        "dir.d/x",
        "LPT",
        "comx.dll",
        "prn_/aux_",
        "con-fig/a",
        "com1x.txt",
        "com\xc2\xb4",  // U+00B4, just after the superscript three
        " lead/a b",
        "x.con",
    };
    for (const std::string& name : good) {
        EXPECT_EQ(relative_name_problem(name), "") << printable(name);
        EXPECT_TRUE(is_safe_relative_name(name)) << printable(name);
    }
}

TEST(RelativeName, RefusesEscapesControlsAndBrokenUtf8) {
    // The expected text also fixes the order of the checks. Encoding comes first, then a leading
    // '/', then a scan of the whole name for forbidden characters, and segments last. So "..\x" is
    // reported for its backslash and not for its dots, and "/" as absolute and not as an empty
    // segment.
    struct Case {
        // A std::string can hold the case with an embedded NUL, which is built with an explicit
        // length of 3; a plain C string would end at "a".
        std::string name;
        const char* problem;
    } const cases[] = {
        {"", "empty name"},
        {"/etc/passwd", "absolute name"},
        {"/", "absolute name"},
        {".", "relative path segment '.' or '..'"},
        {"..", "relative path segment '.' or '..'"},
        {"../x", "relative path segment '.' or '..'"},
        {"a/../../b", "relative path segment '.' or '..'"},
        {"a/..", "relative path segment '.' or '..'"},
        {"./a", "relative path segment '.' or '..'"},
        {"a/./b", "relative path segment '.' or '..'"},
        {"a//b", "empty path segment"},
        {"a/", "empty path segment"},
        {"a\\b", "contains a backslash"},
        {"..\\x", "contains a backslash"},
        {"C:/x", "contains a colon"},
        {"c:x", "contains a colon"},
        {"a/b:stream", "contains a colon"},
        {std::string("a\0b", 3), "contains a NUL character"},
        {"a\nINFO : forged", "contains a control character"},
        {"a\rb", "contains a control character"},
        {"tab\there", "contains a control character"},
        {"del\x7f", "contains a control character"},
        // Overlong forms: "\xc0\xae" is a '.' in disguise, "\xc0\xaf" a '/'.
        {"\xc0\xae\xc0\xae/x", "not valid UTF-8"},
        {"a\xc0\xaf"
         "b",
         "not valid UTF-8"},
        {"\xe0\x80\xae", "not valid UTF-8"},
        {"\xf0\x80\x80\xaf", "not valid UTF-8"},
        // Surrogates, first and last.
        {"\xed\xa0\x80", "not valid UTF-8"},
        {"\xed\xbf\xbf", "not valid UTF-8"},
        // Above U+10FFFF, and lead bytes that cannot start anything.
        {"\xf4\x90\x80\x80", "not valid UTF-8"},
        {"\xf5\x80\x80\x80", "not valid UTF-8"},
        {"\xff", "not valid UTF-8"},
        // Truncated sequences, at the end and in the middle.
        {"a\xc3", "not valid UTF-8"},
        {"\xe2\x82", "not valid UTF-8"},
        {"\xf0\x9f\x8e", "not valid UTF-8"},
        {"\xe2\x82/x", "not valid UTF-8"},
        {"ab\x80", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relative_name_problem(c.name), c.problem) << printable(c.name);
        EXPECT_FALSE(is_safe_relative_name(c.name)) << printable(c.name);
    }
}

TEST(RelativeName, RefusesWhatWindowsCannotHoldOnEveryPlatform) {
    const char* const device = "reserved device name";
    const char* const trailing = "path segment ends in a dot or a space";
    // The check for a trailing dot or space runs before the one for device names, which is why
    // "con." gets the trailing message. "..." is neither "." nor "..", so it falls under the same
    // rule.
    struct Case {
        std::string name;
        std::string problem;
    } const cases[] = {
        {"con", device},
        {"CON", device},
        {"Nul.txt", device},
        {"dir/com1.dll", device},
        {"aux/x", device},
        {"prn.tar.gz", device},
        {"a/b/CoN", device},
        {"nul .txt", device},  // spaces before the dot do not count
        {"COM9", device},
        {"lpt1.log", device},
        {"LPT9", device},
        {"COM0", device},
        {"lpt0.x", device},
        {"com\xc2\xb9", device},  // COM and a superscript one
        {"LPT\xc2\xb2.log", device},
        {"x/Com\xc2\xb3/y", device},
        {"a.", trailing},
        {"a..", trailing},
        {"...", trailing},
        {"dir /x", trailing},
        {"name ", trailing},
        {"a/b. /c", trailing},
        {"con.", trailing},
        {"a<b", "contains '<', which Windows does not allow"},
        {"a>b", "contains '>', which Windows does not allow"},
        {"say \"hi", "contains '\"', which Windows does not allow"},
        {"a|b", "contains '|', which Windows does not allow"},
        {"dir/what?", "contains '?', which Windows does not allow"},
        {"*.txt", "contains '*', which Windows does not allow"},
        {"a\x1f", "contains a control character"},
        {"a\x01", "contains a control character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relative_name_problem(c.name), c.problem) << printable(c.name);
        EXPECT_FALSE(is_safe_relative_name(c.name)) << printable(c.name);
    }
}

// A reserved name matches when the folded text agrees and the name ends there or goes on with '/'.
// "autoupdate.dat-WAL" therefore passes the database entry, where a '-' follows, and is caught by
// the "-wal" entry. The message quotes the reserved spelling, except for backups, where it quotes
// the first segment as given: "_BACKUP.999".
TEST(ReservedName, TheUpdatersOwnFilesAndFoldersInAnyCase) {
    struct Case {
        std::string name, problem;
    };
    const std::string db = "reserved for the updater's database (autoupdate.dat)";
    // Left open on purpose: the cases append the ending and the closing parenthesis.
    const std::string db_file = "reserved for a file of the updater's database (autoupdate.dat";
    const std::string keys =
        "reserved for the installation's trusted keys (Config/trusted_keys.txt)";
    const std::string downloads = "reserved for the updater's downloads folder (_downloads)";
    const Case cases[] = {
        {"autoupdate.dat", db},
        {"AutoUpdate.DAT", db},
        {"autoupdate.dat/x", db},
        {"autoupdate.dat-journal", db_file + "-journal)"},
        {"autoupdate.dat-WAL", db_file + "-wal)"},
        {"AUTOUPDATE.dat-shm", db_file + "-shm)"},
        {"autoupdate.cfg", "reserved for the updater's configuration (autoupdate.cfg)"},
        {"Autoupdate.Cfg", "reserved for the updater's configuration (autoupdate.cfg)"},
        {"autoupdate_log.txt", "reserved for the updater's log (autoupdate_log.txt)"},
        {"autoupdate_log_old.TXT", "reserved for the updater's log (autoupdate_log_old.txt)"},
        {"zyt_local_source.txt", "reserved for the updater's local source (zyt_local_source.txt)"},
        {"Config/trusted_keys.txt", keys},
        {"config/TRUSTED_KEYS.txt", keys},
        {"_downloads", downloads},
        {"_downloads/x", downloads},
        {"_DOWNLOADS/a/b.bin", downloads},
        {"_backup.000", "reserved for the updater's backups (_backup.000)"},
        {"_backup.123/x", "reserved for the updater's backups (_backup.123)"},
        {"_BACKUP.999/a/b", "reserved for the updater's backups (_BACKUP.999)"},
        {"_autoupdate.cfg.NEW", "reserved for the updater's configuration (_autoupdate.cfg.new)"},
        {"config/trusted_keys.txt.new",
         "reserved for the installation's trusted keys (Config/trusted_keys.txt.new)"},
    };
    for (const Case& c : cases) EXPECT_EQ(reserved_name_problem(c.name), c.problem) << c.name;

    // Near misses: other folders, other endings, other numbers.
    const std::string free[] = {
        "data/autoupdate.dat",
        "autoupdate.dat.bak",
        "autoupdate.dat-journal2",
        "autoupdate.da",
        "autoupdate.dat-",
        "xautoupdate.cfg",
        "Config/trusted_keys.txt.bak",
        "Config/other.txt",
        "Config",
        "data/Config/trusted_keys.txt",
        "trusted_keys.txt",
        "_downloads2/x",
        "_download/x",
        "data/_downloads/x",
        "_backup.1234/x",
        "_backup.12/x",
        "_backup.ab1/x",
        "_backup.00a",
        "_backup./x",
        "_backup",
        "data/_backup.000/x",
        "autoupdate_log.txt.1",
        "zyt_local_source.txt~",
    };
    // Comparison starts at the beginning of the name, so the same names below "data/" are free. A
    // backup folder needs exactly 11 characters, the 8 of "_backup." and three digits, which rules
    // out "_backup.12" and "_backup.1234".
    for (const std::string& name : free) EXPECT_EQ(reserved_name_problem(name), "") << name;
}

// The longest matching prefix decides what is reported. "data/A.txt" after "Data/a.txt" clashes as
// a whole, so no folder spellings are added, while "data/y" after "Data/x" clashes only in its
// first 4 bytes and gets "(data and Data)". In the cases with lists one, two, one, three, the name
// "c" has index 2 and belongs to the third run, so its list must come out as "one".
TEST(CaseFoldedNames, NamesAndFoldersSpelledTwoWaysClash) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> names;  // name, where
        // What describe says of the last name; empty when every name fits.
        std::string clash;
    } const cases[] = {
        {{{"Data/a.txt", "common"}, {"data/A.txt", "common"}}, "data/A.txt and Data/a.txt"},
        {{{"Data/a.txt", "common"}, {"data/A.txt", "lang_EN"}},
         "data/A.txt and Data/a.txt in common"},
        {{{"Data/x", ""}, {"data/y", ""}}, "data/y and Data/x (data and Data)"},
        {{{"Data", ""}, {"data/x", ""}}, "data/x and Data (data and Data)"},
        {{{"data/x", ""}, {"DATA", ""}}, "DATA and data/x (DATA and data)"},
        {{{"a/B/c", ""}, {"q", ""}, {"a/b/d", ""}}, "a/b/d and a/B/c (a/b and a/B)"},
        {{{"A/x", ""}, {"A/y", ""}, {"a/z", ""}}, "a/z and A/x (a and A)"},
        // Each earlier name keeps its own list, also when a list comes back.
        {{{"a", "one"}, {"B", "two"}, {"c", "one"}, {"D", "three"}, {"C", "two"}},
         "C and c in one"},
        {{{"a", "one"}, {"B", "two"}, {"c", "one"}, {"D", "three"}, {"b", "three"}},
         "b and B in two"},
        {{{"a", "one"}, {"B", "two"}, {"c", "one"}, {"D", "three"}, {"d", "two"}},
         "d and D in three"},
        // The same spelling overrides, at any depth; a longer name is no
        // folder of a shorter one.
        {{{"Data/a.txt", "common"}, {"Data/a.txt", "lang_EN"}, {"Data/b", ""}}, ""},
        {{{"Data/x", ""}, {"datax", ""}, {"Dat/x", ""}, {"DATA.txt", ""}}, ""},
        {{{"a/b", ""}, {"a/b/c", ""}}, ""},
    };
    for (const Case& c : cases) {
        CaseFoldedNames names;
        const std::string& last = c.names.back().first;
        // Every name but the last must fit; only the last may clash, and a failure here would mean
        // a wrong case or a false clash.
        for (size_t i = 0; i + 1 < c.names.size(); ++i)
            ASSERT_FALSE(names.add(c.names[i].first, c.names[i].second)) << c.names[i].first;
        const auto clash = names.add(last, c.names.back().second);
        // An empty text stands for no clash, so a single comparison covers both outcomes.
        EXPECT_EQ(clash ? CaseFoldedNames::describe(last, c.names.back().second, *clash) : "",
                  c.clash)
            << last;
    }
}

TEST(CaseFoldedNames, AClashingNameIsNotRecorded) {
    CaseFoldedNames names;
    ASSERT_FALSE(names.add("Data/x"));
    ASSERT_TRUE(names.add("data/y"));
    // Still measured against the first spelling, and "data" never became one.
    const auto clash = names.add("data/z");
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->earlier, "Data/x");
    // The recorded spelling still fits, so a refusal leaves the list usable.
    EXPECT_FALSE(names.add("Data/z"));
}

TEST(CaseFoldedNames, EveryEarlierNameStaysFoundAsTheListGrows) {
    // Enough names and folders to grow the table many times over.
    CaseFoldedNames names;
    // 97 and 7 share no factor, so the names spread over 679 different folder pairs, and the
    // running number keeps each name unique. With 97 outer folders that makes 20776 keys; a table
    // that starts at 64 slots and fills to seven eighths has to double nine times, to 32768.
    const auto name = [](int i) {
        return "dir" + std::to_string(i % 97) + "/Sub" + std::to_string(i % 7) + "/file" +
               std::to_string(i) + ".dat";
    };
    for (int i = 0; i < 20000; ++i) ASSERT_FALSE(names.add(name(i), "list")) << name(i);
    // The step of 997 samples 21 names from the whole range, early ones included, whose entries
    // were moved by each later growth.
    for (int i = 0; i < 20000; i += 997) {
        std::string upper = name(i);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto clash = names.add(upper, "other");
        ASSERT_TRUE(clash) << upper;
        EXPECT_EQ(clash->earlier_where, "list");
        // The same file spelled twice, not only its folder.
        EXPECT_EQ(clash->length, upper.size());
        // Only the second folder is respelled. For i = 997 this is "dir27/sub3/new" against the
        // recorded "dir27/Sub3", so the clash must cover 10 bytes, up to the second '/', and not
        // stop at "dir27".
        const auto folder =
            names.add("dir" + std::to_string(i % 97) + "/sub" + std::to_string(i % 7) + "/new");
        ASSERT_TRUE(folder) << i;
        EXPECT_EQ(folder->length, name(i).find('/', name(i).find('/') + 1));
        // A repeated name adds no new key, so it is accepted without being stored a second time.
        EXPECT_FALSE(names.add(name(i))) << "the same spelling again";
    }
    // The folder was recorded with name(3), so a new file below that exact spelling fits.
    EXPECT_FALSE(names.add("dir3/Sub3/new"));
}

TEST(ObjectId, ExactlySixtyFourLowercaseHexDigits) {
    const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(is_object_id(id));
    EXPECT_TRUE(is_object_id(std::string(64, 'f')));
    // Each entry breaks the rule in one way: too short, too long, or 64 characters with one or
    // more outside 0-9 and a-f. The "../" entry is cut to keep the length at 64, so only the
    // character check can refuse it.
    const std::string bad[] = {
        "",
        id.substr(1),
        id + "0",
        "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
        id.substr(0, 63) + "g",
        id.substr(0, 63) + " ",
        id.substr(0, 63) + '\0',
        "../" + id.substr(3),
    };
    for (const std::string& text : bad) EXPECT_FALSE(is_object_id(text)) << printable(text);
}

// Escaping goes byte by byte when decoding fails, and decoding resumes at the next byte. The
// surrogate "\xed\xa0\x80" becomes three escapes, while a stray 0xff between two euro signs leaves
// both signs whole. A backslash is not escaped, so the result cannot be turned back into the
// original without doubt.
TEST(Printable, EscapesControlsAndBrokenBytesOnly) {
    struct Case {
        std::string text;
        const char* shown;
    } const cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\\b", "a\\b"},
        {"\xc3\xbc"
         "ber",
         "\xc3\xbc"
         "ber"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"a\nINFO : forged", "a\\x0aINFO : forged"},
        {"del\x7f", "del\\x7f"},
        {"\xc0\xae", "\\xc0\\xae"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"x\xe2\x82", "x\\xe2\\x82"},
        {"\xe2\x82\xac\xff\xe2\x82\xac", "\xe2\x82\xac\\xff\xe2\x82\xac"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace orn
