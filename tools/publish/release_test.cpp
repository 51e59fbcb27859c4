// Release metadata: what a build pipeline may put into a version's record.
#include "release.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace orn::Publish {
namespace {

using orn::test::TempDir;

// A metadata file with one key's JSON value replaced.
std::string metadata(const std::string& key, const std::string& json_value) {
    std::string version = R"("1.0")", timestamp = R"("2026-01-02T03:04:05Z")",
                url = R"("https://example.com/notes")";
    (key == "version" ? version : key == "timestamp" ? timestamp : url) = json_value;
    return R"({"version": )" + version + R"(, "launch": "bin/zyt", "timestamp": )" + timestamp +
           R"(, "changelog_url": )" + url + "}";
}

// Each value must come back unchanged. The cases sit on the edges: one number and four, 65535 as
// the largest, and 29 February in 2024 and in 2000, a leap year because 400 divides it. An empty
// timestamp or link is allowed.
TEST(ReleaseMetadata, AcceptsPlainVersionsUtcTimesAndWebLinks) {
    struct Case {
        const char* key;
        const char* json;
        const char* value;
    } const cases[] = {
        {"version", R"("7")", "7"},
        {"version", R"("1.4.0")", "1.4.0"},
        {"version", R"("65535.0.0.65535")", "65535.0.0.65535"},
        {"timestamp", R"("2024-02-29T23:59:59Z")", "2024-02-29T23:59:59Z"},
        {"timestamp", R"("2000-02-29T00:00:00Z")", "2000-02-29T00:00:00Z"},
        {"timestamp", R"("")", ""},
        {"changelog_url", R"("http://example.com")", "http://example.com"},
        {"changelog_url", R"("https://a.example/x/y?z=1#top")", "https://a.example/x/y?z=1#top"},
        {"changelog_url", R"("")", ""},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        tmp.write("meta.json", metadata(c.key, c.json));
        const ReleaseMetadata meta = read_metadata(tmp / "meta.json");
        const std::string key = c.key;
        // Picks the field by the same key that metadata() used to place the value.
        EXPECT_EQ(key == "version"     ? meta.version
                  : key == "timestamp" ? meta.timestamp
                                       : meta.changelog_url,
                  c.value)
            << c.key << " " << c.json;
    }
}

// Each file differs from a valid one in a single value, so that value must cause the refusal. 29
// February fails in 2023 and also in 1900, which 100 divides but 400 does not.
TEST(ReleaseMetadata, RefusesWhatCouldMisleadUpdatersOrUsers) {
    struct Case {
        const char* key;
        // Inside the raw string a backslash reaches the JSON parser as it stands, so \n there
        // becomes a real newline. In shown, "\\x0a" is the four printable characters expected in
        // the message.
        std::string json;
        std::string shown;  // in the message; empty when the JSON layer refuses
    } const cases[] = {
        // A NUL would cut the version short ("1.0") and replace 1.0.
        {"version", R"("1.0\u0000.0")", ""},
        {"version", R"("1.0\n")", "1.0\\x0a"},
        {"version", R"("1.0\u0001")", "1.0\\x01"},
        {"version", R"("../1.0")", "../1.0"},
        {"version", R"("1.0/2")", "1.0/2"},
        {"version", R"("1..0")", "1..0"},
        {"version", R"(".1")", ".1"},
        {"version", R"("1.")", "1."},
        {"version", R"("1.2.3.4.5")", "1.2.3.4.5"},
        {"version", R"("65536")", "65536"},
        {"version", R"("1.0 ")", "1.0 "},
        {"version", R"("v1.0")", "v1.0"},
        {"version", R"("-1")", "-1"},
        {"timestamp", R"("now")", "now"},
        {"timestamp", R"("2023-02-29T00:00:00Z")", "2023-02-29T00:00:00Z"},
        {"timestamp", R"("1900-02-29T00:00:00Z")", "1900-02-29T00:00:00Z"},
        {"timestamp", R"("2024-13-01T00:00:00Z")", "2024-13-01T00:00:00Z"},
        {"timestamp", R"("2024-04-31T00:00:00Z")", "2024-04-31T00:00:00Z"},
        {"timestamp", R"("2024-01-01T24:00:00Z")", "2024-01-01T24:00:00Z"},
        {"timestamp", R"("2024-01-01T00:60:00Z")", "2024-01-01T00:60:00Z"},
        {"timestamp", R"("2024-01-01 00:00:00Z")", "2024-01-01 00:00:00Z"},
        {"timestamp", R"("2024-01-01T00:00:00")", "2024-01-01T00:00:00"},
        {"timestamp", R"("2024-01-01T00:00:00+01:00")", "2024-01-01T00:00:00+01:00"},
        {"timestamp", R"("2024-1-01T00:00:00Z")", "2024-1-01T00:00:00Z"},
        {"changelog_url", R"x("javascript:alert(1)")x", "javascript:alert(1)"},
        {"changelog_url", R"("file:///etc/passwd")", "file:///etc/passwd"},
        {"changelog_url", R"("ftp://example.com/")", "ftp://example.com/"},
        {"changelog_url", R"("http://")", "http://"},
        {"changelog_url", R"("https:///path")", "https:///path"},
        {"changelog_url", R"("http://exa mple.com")", "http://exa mple.com"},
        {"changelog_url", R"("http://example.com/\u0007")", "http://example.com/\\x07"},
        {"changelog_url", R"(" http://example.com")", " http://example.com"},
    };
    for (const Case& c : cases) {
        // Names the case in each failure below, including "accepted", which carries no value of
        // its own.
        SCOPED_TRACE(std::string(c.key) + " " + c.json);
        TempDir tmp;
        tmp.write("meta.json", metadata(c.key, c.json));
        try {
            read_metadata(tmp / "meta.json");
            // Reached when nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Parser errors arrive here as well, since read_metadata rethrows them as
            // std::runtime_error. An exception of another type would leave the loop and fail the
            // test.
            const std::string message = e.what();
            // The file that failed, then the key and the value as shown.
            EXPECT_EQ(message.rfind(tmp / "meta.json: ", 0), 0u) << message;
            // When the JSON layer refuses, its wording is not fixed here; the file prefix checked
            // above is enough.
            if (!c.shown.empty()) {
                // The closing " must" marks where the value ends, so a cut or trimmed value fails:
                // for "1.0 " the message needs two spaces before "must".
                EXPECT_NE(message.find("\"" + std::string(c.key) + "\" " + c.shown + " must"),
                          std::string::npos)
                    << message;
            }
        }
    }
}

}  // namespace
}  // namespace orn::Publish
