/*
 * Checks the name validators, the opening of store files, the response body, the bulk request
 * format and the parsing of fault rules. The opening tests share a fixture that builds a real
 * folder with links and a FIFO planted in it, and run each lookup through both the single call and
 * the folder walk, expecting equal results. The other tests work on strings or on temporary
 * folders of their own. Two valid ids with different first digits serve throughout, so that their
 * objects fall into different folders.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "body.h"
#include "faults.h"
#include "support/temp_dir.h"

namespace orn::Server {
namespace {

const std::string kId(64, 'a');
// Uses both ends of the allowed digits, 0 and f; its object folder is "00", while that of kId is
// "aa".
const std::string kId2 = std::string(63, '0') + "f";

TEST(StoreNames, ObjectIdsAndBranchNames) {
    EXPECT_TRUE(is_object_id(kId));
    EXPECT_TRUE(is_object_id(kId2));
    // One character short and one too long, then strings of the right length, so that only the
    // character check can refuse them; "g" is the first letter past the hex digits.
    EXPECT_FALSE(is_object_id(std::string(63, 'a')));
    EXPECT_FALSE(is_object_id(std::string(65, 'a')));
    EXPECT_FALSE(is_object_id(std::string(64, 'A')));
    EXPECT_FALSE(is_object_id(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_object_id(std::string(62, 'a') + "/."));

    for (const char* ok : {"main", "testing", "release-1.2_x", "a.b", "-"}) {
        EXPECT_TRUE(is_branch_name(ok)) << ok;
    }
    // The list includes an escape, "%2e": the validator does not decode, so the percent sign
    // itself is refused.
    for (const char* bad : {"", "..", "a..b", "../main", "a/b", "a\\b", "main\n", "m ain", "%2e"}) {
        EXPECT_FALSE(is_branch_name(bad)) << bad;
    }
}

TEST(StoreNames, PathsStayInTheirFolders) {
    EXPECT_EQ(Store::object_name(kId), "objects/aa/" + kId);
    EXPECT_EQ(Store::catalogue_name("main"), "versions/main");
    EXPECT_THROW(Store::object_name("../x"), std::logic_error);
    EXPECT_THROW(Store::catalogue_name("../objects"), std::logic_error);
}

TEST(StoreNames, ControlCharactersRawOrEncoded) {
    // The harmless cases include escapes above 0x7f and incomplete or non-hex escapes, which stay
    // literal text. The others hold a control character as a raw byte or as an escape with digits
    // in either case.
    const struct {
        std::string raw;
        bool control;
    } cases[] = {
        {"/zyt/versions/release", false},
        {"/zyt/versions/release%2e%41%7e%80%ff", false},
        {"/zyt/versions/100%", false},
        {"/zyt/versions/%0", false},
        {"/zyt/versions/%zz00", false},
        {"/zyt/versions/release%00.x", true},
        {"/zyt/versions/release%0a", true},
        {"/zyt/versions/release%0D%0A", true},
        {"/zyt/versions/%1f", true},
        {"/zyt/versions/%7F", true},
        {"/zyt/versions/%1F", true},
        {std::string("/zyt/versions/a\x01b"), true},
        {std::string("/zyt/versions/a\x7f"), true},
        {std::string("/zyt/versions/a\tb"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_control_character(c.raw), c.control) << c.raw;
    }
}

// A store with links planted in it: none of them may be followed.
class StoreOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        // These writes come before the links, which need the "objects" and "versions" folders to
        // exist.
        store_dir.write(Store::object_name(kId), "object");
        store_dir.write("versions/main", "catalogue");
        outside.write("secret", "outside the store");
        // The object of kId2 exists only outside the store, so opening it would prove that a
        // linked folder was followed.
        outside.write("objects/" + kId2.substr(0, 2) + "/" + kId2, "linked folder");
        link(outside / "secret", "versions/to-outside");
        // The target lies inside the store, yet opening must fail: links are refused wherever they
        // lead.
        link(store_dir / "versions/main", "versions/to-inside");
        link(outside / "objects", "objects/linked-objects");
        // Makes "objects/00" a link, so that a perfectly valid object name has a link in the
        // middle of its path and not at its end.
        link(outside / ("objects/" + kId2.substr(0, 2)), "objects/" + kId2.substr(0, 2));
        // With no writer, a blocking open for reading would hang on this FIFO instead of failing
        // the test.
        ASSERT_EQ(::mkfifo((store_dir / "versions/fifo").c_str(), 0600), 0);
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return.
    void link(const PathString& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), (store_dir / name).c_str()), 0) << name;
    }

    orn::test::TempDir store_dir, outside;
};

// The refusals come from different places: "versions" and the FIFO can be opened but are not
// regular files, "versions/main/x" uses a file as a folder, and the linked names fail during
// lookup.
TEST_F(StoreOpen, OnlyRegularFilesWithoutLinksAreOpened) {
    const Store store(store_dir.path());
    const struct {
        std::string name;
        const char* content;  // nullptr: refused
    } cases[] = {
        {Store::object_name(kId), "object"},
        {"versions/main", "catalogue"},
        {"versions/missing", nullptr},
        {"versions/to-outside", nullptr},
        {"versions/to-inside", nullptr},
        {"objects/linked-objects/" + kId2.substr(0, 2) + "/" + kId2, nullptr},
        {Store::object_name(kId2), nullptr},
        {"versions", nullptr},
        {"versions/fifo", nullptr},
        {"versions/main/x", nullptr},
    };
    // Both ways of looking a name up: the walk serves kernels without the
    // one-call lookup.
    for (const Store::Lookup lookup : {Store::Lookup::one_call, Store::Lookup::walk}) {
        // Failures in the inner loop would otherwise not tell which lookup was in use.
        SCOPED_TRACE(lookup == Store::Lookup::walk ? "walk" : "one call");
        for (const auto& c : cases) {
            const auto file = store.open(c.name, lookup);
            if (!c.content) {
                EXPECT_FALSE(file) << c.name;
                // A refused case has no content, and building a std::string from its null pointer
                // below would be undefined.
                continue;
            }
            ASSERT_TRUE(file) << c.name;
            EXPECT_EQ(file->size, std::string(c.content).size()) << c.name;
            EXPECT_EQ(Store::read_whole(*file), c.content) << c.name;
        }
    }
}

TEST_F(StoreOpen, TheStoreFolderItselfMayBeALink) {
    orn::test::TempDir other;
    const PathString via = other / "store";
    ASSERT_EQ(::symlink(store_dir.path().c_str(), via.c_str()), 0);
    for (const Store::Lookup lookup : {Store::Lookup::one_call, Store::Lookup::walk}) {
        // The Store is a temporary, gone after this statement; the file stays readable because it
        // owns its descriptor.
        const auto file = Store(via).open("versions/main", lookup);
        ASSERT_TRUE(file);
        EXPECT_EQ(Store::read_whole(*file), "catalogue");
        // Only the root may be a link; those below it are still refused.
        EXPECT_FALSE(Store(via).open("versions/to-outside", lookup));
    }
}

TEST(ResponseBody, OneReadFillsTheBufferAcrossPartsAndStopsShortOfAMissingFile) {
    orn::test::TempDir dir;
    dir.write("objects/one", "0123456789");
    const Store store(dir.path());
    Body body;
    body.add_bytes("head");
    body.add_file(store, "objects/one", 10);
    body.add_bytes("-");
    body.add_file(store, "objects/gone", 5);
    // 4 + 10 + 1 + 5 = 20: the missing file counts with its declared length, so its absence shows
    // only on reading.
    ASSERT_EQ(body.size(), 20u);

    char buffer[64];
    // Four bytes of "head" and the first four of the file, so this read ends in the middle of a
    // part.
    ASSERT_EQ(body.read(buffer, 8), 8u);
    EXPECT_EQ(std::string(buffer, 8), "head0123");
    // Up to the missing file, then its error.
    ASSERT_EQ(body.read(buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), "456789-");
    EXPECT_THROW(body.read(buffer, sizeof buffer), std::runtime_error);

    // Its files are looked up in one store folder: another store is refused.
    orn::test::TempDir other_dir;
    const Store other(other_dir.path());
    EXPECT_THROW(body.add_file(other, "objects/one", 10), std::invalid_argument);
    // The refused file must not have added to the size.
    EXPECT_EQ(body.size(), 20u);
}

TEST(BulkBody, ParsesIdsInOrderOnce) {
    EXPECT_EQ(parse_bulk_body(""), std::vector<std::string>{});
    EXPECT_EQ(parse_bulk_body("object_id[]=" + kId), std::vector<std::string>{kId});
    // Three fields and a trailing separator: the second has its brackets escaped in mixed case,
    // the third repeats the first and is dropped. kId2 stays ahead of kId, so the result is in
    // request order, not sorted.
    EXPECT_EQ(parse_bulk_body("object_id[]=" + kId2 + "&object_id%5b%5D=" + kId +
                              "&object_id[]=" + kId2 + "&"),
              (std::vector<std::string>{kId2, kId}));
}

TEST(BulkBody, RejectsAnythingElse) {
    // Covers wrong case, 63 and 65 characters, an escaped path, wrong field names and a missing
    // value. In the last entry a valid id comes first, and the whole body is still refused.
    const std::string bad[] = {
        "object_id[]=" + std::string(64, 'A'),
        "object_id[]=" + kId.substr(1),
        "object_id[]=" + kId + "0",
        "object_id[]=..%2F..%2Fetc",
        "object_id=" + kId,
        "other[]=" + kId,
        "object_id[]",
        "object_id[]=" + kId + "&evil",
    };
    for (const auto& body : bad) {
        EXPECT_THROW(parse_bulk_body(body), BadRequest) << body;
    }
}

TEST(BulkBody, RecordHeaderLayout) {
    // Four different bytes, so that a wrong byte order would show.
    const std::string h = bulk_record_header(kId, 0x01020304u);
    ASSERT_EQ(h.size(), 72u);
    EXPECT_EQ(h.substr(0, 4), "BULK");
    EXPECT_EQ(h.substr(4, 64), kId);
    EXPECT_EQ(h.substr(68), std::string("\x04\x03\x02\x01", 4));
}

TEST(Faults, RulesMatchTheirTargets) {
    // The input also holds a comment, an empty line and a line ending in CR LF, none of which may
    // disturb the rules around them.
    const FaultSet set = FaultSet::parse(
        "# comment\n"
        "\n"
        "status 503 " +
        kId +
        "\r\n"
        "truncate 10 /zyt/versions/\n"
        "stall 5\n"
        "drip 40 /zyt/objects/\n"
        "redirect /old/ /zyt/\n"
        "bulk-reverse\n");
    // Asserted before the next line dereferences the result. The rule names an id, so the same
    // kind of lookup with kId2 finds nothing.
    ASSERT_NE(set.find(FaultKind::status, "/zyt/objects/aa/" + kId, kId), nullptr);
    EXPECT_EQ(set.find(FaultKind::status, "/zyt/objects/aa/" + kId, kId)->value, 503u);
    EXPECT_EQ(set.find(FaultKind::status, "/zyt/objects/00/" + kId2, kId2), nullptr);
    // This rule is tied to a path prefix: a catalogue below "/zyt/versions/" matches, an object
    // path does not.
    EXPECT_NE(set.find(FaultKind::truncate, "/zyt/versions/main", ""), nullptr);
    EXPECT_EQ(set.find(FaultKind::truncate, "/zyt/objects/", ""), nullptr);
    // The stall rule was given no target and so applies to any path.
    EXPECT_NE(set.find(FaultKind::stall, "/anything", ""), nullptr);
    ASSERT_NE(set.find(FaultKind::drip, "/zyt/objects/aa/" + kId, kId), nullptr);
    EXPECT_EQ(set.find(FaultKind::drip, "/zyt/objects/aa/" + kId, kId)->value, 40u);
    EXPECT_EQ(set.find(FaultKind::drip, "/zyt/versions/main", ""), nullptr);
    const auto* r = set.find(FaultKind::redirect, "/old/x", "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->to, "/zyt/");
    EXPECT_NE(set.find(FaultKind::bulk_reverse, "/zyt/objects/", ""), nullptr);
    // No rule of this kind was parsed, so there is nothing to find.
    EXPECT_EQ(set.find(FaultKind::cut, "/zyt/objects/", ""), nullptr);
}

TEST(Faults, MalformedRulesAreRefused) {
    // Unknown names, missing or non-numeric values, surplus words and bad targets. Some numbers
    // are refused for their value: 42 as a status and 0 for drip, where 503 and 40 are accepted
    // above.
    for (const char* bad : {"explode", "status", "status abc", "status 42", "status 200 x",
                            "truncate -1", "stall 5 * extra", "redirect /a", "redirect a b",
                            "bulk-reverse *", "corrupt-gzip ../etc", "drip", "drip 0"}) {
        EXPECT_THROW(FaultSet::parse(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace orn::Server
