#include "platform/path.h"

#include <gtest/gtest.h>

namespace orn {
namespace {

TEST(JoinPath, InsertsSeparatorOnlyWhenNeeded) {
    struct Case {
        const char* dir;
        const char* rel;
        const char* joined;
    } cases[] = {
        {"/x", "a/b", "/x/a/b"},       {"/x/", "a", "/x/a"},    {"", "a", "a"},
        {"/x", "/a", "/x/a"},          {"/x", "\\a", "/x/\\a"}, {"C:\\x\\", "a", "C:\\x\\a"},
        {"C:\\x", "a/b", "C:\\x/a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_path(c.dir, c.rel), c.joined) << c.dir << " + " << c.rel;
}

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
    for (const auto& c : cases) EXPECT_EQ(parent_path(PathString(c.path)), c.parent) << c.path;
}

TEST(ParentPath, WalkUpwardsEndsAfterTheRoot) {
    std::vector<PathString> seen;
    for (PathString d = "/games/zyt/bin/"; !d.empty(); d = parent_path(d)) seen.push_back(d);
    EXPECT_EQ(seen, (std::vector<PathString>{"/games/zyt/bin/", "/games/zyt/", "/games/", "/"}));
}

TEST(BaseName, TextAfterLastSeparator) {
    EXPECT_EQ(base_name("a/b/c.txt"), "c.txt");
    EXPECT_EQ(base_name("a\\b"), "b");
    EXPECT_EQ(base_name("plain"), "plain");
    EXPECT_EQ(base_name("dir/"), "");
}

TEST(NativeSeparators, RewritesBackslashes) {
    EXPECT_EQ(native_separators("a\\b/c"), "a/b/c");
}

TEST(Utf, RoundTripsAndMarksBrokenInput) {
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x8E\xAE";  // Grüße € 🎮
    std::u16string wide = to_utf16(text);
    EXPECT_EQ(wide[2], u'\u00FC');
    EXPECT_EQ(to_utf8(wide), text);
    EXPECT_EQ(to_native(text), text);

    const char* broken[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80",
                            "\xFF", "ab\x80",   "\xF4\x90\x80\x80"};
    for (const char* b : broken) {
        EXPECT_EQ(to_utf16(b), u"#utf8_error") << b;
        EXPECT_EQ(to_native(b), "#utf8_error");
        EXPECT_EQ(path_utf8(b), "#utf8_error");
        EXPECT_FALSE(is_valid_utf8(b));
    }
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800))), "#utf8_error");
}

}  // namespace
}  // namespace orn
