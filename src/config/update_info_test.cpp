/*
 * Checks catalogue parsing and shuffling through small JSON texts built in place. The parse helper
 * runs text through parse_json and parse_update_info, while version and id_of build version
 * elements with valid, predictable object ids. The table tests put the element under test before a
 * good one named "last", so they show both how that element is treated and that the loop carries
 * on after it. The shuffle test draws from a scripted controller and counts the resulting orders.
 */
#include "config/update_info.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "support/scripted_controller.h"

namespace orn::Updater {
namespace {

// The build number sits in the lowest 16 bits and the third component stays 0, which matters when
// a "windows" requirement has three components.
constexpr uint64_t kWin7Sp1 = (6ull << 48) | (1ull << 32) | 7601;  // 6.1.0.7601
constexpr uint64_t kVista = (6ull << 48) | 6002;                   // 6.0.0.6002

// The out pointers are optional and are written only after parsing returns, so a throw leaves the
// caller's variables as they were.
UpdateInfo parse(const std::string& text, int* errors = nullptr, uint64_t os = kWin7Sp1,
                 const std::string& arch = "x86_64", bool* updater_ignored = nullptr) {
    JsonRoot root = parse_json(text);
    UpdateInfo info;
    UpdateInfoParse report = parse_update_info(root.get(), info, arch, os);
    if (errors) *errors = report.json_errors;
    if (updater_ignored) *updater_ignored = report.updater_ignored;
    return info;
}

// A valid object id that differs per name: the name's bytes in hex, padded.
std::string id_of(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127 as well, so the table
    // index stays in range.
    for (unsigned char c : name) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    // Names must be at most 32 bytes, since a longer one would make the unsigned subtraction wrap.
    // "upd" becomes 757064 behind 58 zeros.
    return std::string(64 - hex.size(), '0') + hex;
}

// The extra text lands between the last value and the closing brace, so it has to start with a
// comma. The name serves as version text and as the source of the id.
std::string version(const std::string& name, const std::string& extra = "") {
    return R"({"version":")" + name + R"(","timestamp":"t","database_id":")" + id_of(name) +
           R"(","database_size":)" + "10" + extra + "}";
}

TEST(ParseUpdateInfo, FullDocument) {
    int errors = -1;
    // The "linux_x86_64" entry holds an id that would be refused, but only the entry for the
    // requested architecture is looked up. The bulk limits cover a number given as text, a plain
    // number and a negative one.
    UpdateInfo info = parse(R"({
        "download_url": ["http://a/", "http://b/"],
        "updater": {"version": "2.0.0.1", "x86_64": [")" +
                                id_of("upd") + R"(", 1234],
                    "linux_x86_64": ["l", 1]},
        "bulk": {"max_file_size": "1000", "max_request_files": 7, "max_request_bytes": -1},
        "versions2": [)" + version("1.0") +
                                "," + version("1.1", R"(,"changelog_url":"http://c/1.1")") + "]}",
                            &errors);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(info.loaded);
    EXPECT_EQ(info.download_urls, (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(info.updater_version, "2.0.0.1");
    EXPECT_EQ(info.updater_object, id_of("upd"));
    EXPECT_EQ(info.updater_size, 1234u);
    EXPECT_EQ(info.bulk.max_file_size, 1000u);
    EXPECT_EQ(info.bulk.max_request_files, 7u);
    EXPECT_EQ(info.bulk.max_request_bytes, 15728640u);  // a negative number keeps the default
    ASSERT_EQ(info.versions.size(), 2u);
    EXPECT_EQ(info.versions[0].version, "1.0");
    EXPECT_EQ(info.versions[0].database_id, id_of("1.0"));
    EXPECT_EQ(info.versions[0].database_size, 10u);
    EXPECT_EQ(info.versions[1].changelog_url, "http://c/1.1");
}

TEST(ParseUpdateInfo, SingleDownloadUrlAndDefaults) {
    UpdateInfo info = parse(R"({"download_url": "http://only/"})");
    EXPECT_EQ(info.download_urls, std::vector<std::string>{"http://only/"});
    EXPECT_EQ(info.bulk.max_file_size, 512000u);
    EXPECT_EQ(info.bulk.max_request_files, 256u);
    EXPECT_TRUE(info.versions.empty());
    EXPECT_TRUE(info.updater_object.empty());
}

// Each text must throw a JsonError whose message starts with the expected words. In the third case
// the id "o" is not valid either, but the missing version is reported because it is read before
// the id is checked.
TEST(ParseUpdateInfo, FatalErrorsEndTheParse) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"versions2": []})", "Can't get json download_url"},
        {R"({"download_url": 5})", "json type error"},
        {R"({"download_url": "x", "updater": {"x86_64": ["o", 1]}})", "Can't get json version"},
        {R"({"download_url": "x", "updater": {"version": "1", "x86_64": [3, 1]}})",
         "json type error"},
        {"{not json", "JSON error: "},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const JsonError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test that
            // leaves room for parser details after "JSON error: ".
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // An updater entry that is not a usable array is ignored.
    UpdateInfo info = parse(R"({"download_url": "x", "updater": {"x86_64": ["only-one"]}})");
    // The array has fewer than two items, so the version is not looked up and its absence does not
    // throw, unlike in the third case above.
    EXPECT_TRUE(info.updater_version.empty());
}

TEST(ParseUpdateInfo, FormatsRequirementsAndCountedErrors) {
    struct Case {
        std::string element;
        uint64_t os;
        bool kept;
        int errors;
    } cases[] = {
        {version("a", R"(,"format":3)"), kWin7Sp1, false, 0},
        {version("a", R"(,"format":"2")"), kWin7Sp1, true, 0},
        {version("a", R"(,"requirements":{"windows":"6.1"})"), kWin7Sp1, true, 0},
        {version("a", R"(,"requirements":{"windows":"6.1"})"), kVista, false, 0},
        {version("a", R"(,"requirements":{"windows":"6.1.7601"})"), kWin7Sp1, false, 0},
        {version("a", R"(,"requirements":{"arch":"x86_64"})"), kWin7Sp1, true, 0},
        {version("a", R"(,"requirements":{"arch":["arm64","x86_64"]})"), kWin7Sp1, true, 0},
        {version("a", R"(,"requirements":{"arch":"arm64"})"), kWin7Sp1, false, 0},
        {version("a", R"(,"requirements":{"arch":[]})"), kWin7Sp1, false, 1},
        {version("a", R"(,"requirements":{"gpu":"any"})"), kWin7Sp1, false, 0},
        {version("a", R"(,"requirements":"x86_64")"), kWin7Sp1, false, 0},
        {R"({"version":"a","timestamp":"t","database_id":"i"})", kWin7Sp1, false, 1},
        {R"({"version":1,"timestamp":"t","database_id":"i","database_size":1})", kWin7Sp1, false,
         1},
    };
    for (const auto& c : cases) {
        int errors = -1;
        UpdateInfo info =
            parse(R"({"download_url":"x","versions2":[)" + c.element + "," + version("last") + "]}",
                  &errors, c.os);
        EXPECT_EQ(info.versions.size(), c.kept ? 2u : 1u) << c.element;
        EXPECT_EQ(info.versions.back().version, "last") << c.element;
        EXPECT_EQ(errors, c.errors) << c.element;
    }
    // A version text without digits throws std::invalid_argument, which the per-element JsonError
    // handler does not catch, so it ends the whole parse instead of being counted.
    EXPECT_THROW(parse(R"({"download_url":"x","versions2":[)" +
                       version("a", R"(,"requirements":{"windows":"six"})") + "]}"),
                 std::invalid_argument);
}

// Object ids end up in download URLs and bulk request bodies.
TEST(ParseUpdateInfo, ObjectIdsMustBe64LowercaseHexDigits) {
    const std::string good = "0123456789abcdef" + std::string(48, 'e');
    struct Case {
        std::string id;
        bool valid;
    };
    // The last two malformed ids before the empty one are still 64 characters long, so only their
    // characters can get them refused, not their length.
    const Case cases[] = {
        {good, true},
        {std::string(64, '0'), true},
        {good.substr(1), false},                        // 63
        {good + "a", false},                            // 65
        {"0123456789ABCDEF" + good.substr(16), false},  // uppercase
        {"g" + good.substr(1), false},                  // not hex
        {good.substr(1) + "/", false},
        {"../" + good.substr(3), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        int errors = -1;
        // Starts as true so that the valid cases prove the report was written.
        bool ignored = true;
        UpdateInfo info =
            parse(R"({"download_url":"x","updater":{"version":"2.0","x86_64":[")" + c.id +
                      R"(",5]},)"
                      R"("versions2":[{"version":"1","timestamp":"t","database_id":")" +
                      c.id + R"(","database_size":3},)" + version("last") + "]}",
                  &errors, kWin7Sp1, "x86_64", &ignored);
        // A version with a bad id is a counted bad element; the rest stay.
        EXPECT_EQ(errors, c.valid ? 0 : 1);
        // An assertion that stops the test, because the next line indexes the first element. With
        // a bad id that first element is already "last".
        ASSERT_EQ(info.versions.size(), c.valid ? 2u : 1u);
        EXPECT_EQ(info.versions[0].database_id, c.valid ? c.id : id_of("last"));
        EXPECT_EQ(info.versions.back().version, "last");
        // The updater entry is left out as a whole.
        EXPECT_EQ(ignored, !c.valid);
        EXPECT_EQ(info.updater_object, c.valid ? c.id : "");
        EXPECT_EQ(info.updater_size, c.valid ? 5u : 0u);
        EXPECT_EQ(info.updater_version, c.valid ? "2.0" : "");
    }
}

// Four items have 24 orders, so 2400 runs average 100 each, and the bound of 40 leaves wide room
// for chance. The multiset comparison shows that no item is lost or doubled.
TEST(Shuffle, CoversEveryPermutation) {
    test::ScriptedController c;
    std::map<std::vector<std::string>, int> seen;
    for (int i = 0; i < 2400; ++i) {
        std::vector<std::string> list{"a", "b", "c", "d"};
        shuffle(list, [&c] { return c.next_random(); });
        std::multiset<std::string> items(list.begin(), list.end());
        ASSERT_EQ(items, (std::multiset<std::string>{"a", "b", "c", "d"}));
        ++seen[list];
    }
    EXPECT_EQ(seen.size(), 24u);
    for (const auto& [perm, count] : seen) EXPECT_GT(count, 40) << perm[0] << perm[1] << perm[2];
    // With one item the loop body does not run, so the list stays as it is.
    std::vector<std::string> one{"x"};
    shuffle(one, [&c] { return c.next_random(); });
    EXPECT_EQ(one, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace orn::Updater
