#include "store.h"

#include <gtest/gtest.h>

#include <string>

#include "faults.h"

namespace orn::Server {
namespace {

const std::string kId(64, 'a');
const std::string kId2 = std::string(63, '0') + "f";

TEST(StoreNames, ObjectIdsAndBranchNames) {
    EXPECT_TRUE(is_object_id(kId));
    EXPECT_TRUE(is_object_id(kId2));
    EXPECT_FALSE(is_object_id(std::string(63, 'a')));
    EXPECT_FALSE(is_object_id(std::string(65, 'a')));
    EXPECT_FALSE(is_object_id(std::string(64, 'A')));
    EXPECT_FALSE(is_object_id(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_object_id(std::string(62, 'a') + "/."));

    for (const char* ok : {"main", "testing", "release-1.2_x", "a.b", "-"}) {
        EXPECT_TRUE(is_branch_name(ok)) << ok;
    }
    for (const char* bad : {"", "..", "a..b", "../main", "a/b", "a\\b", "main\n", "m ain", "%2e"}) {
        EXPECT_FALSE(is_branch_name(bad)) << bad;
    }
}

TEST(StoreNames, PathsStayInTheirFolders) {
    Store store("/srv/store");
    EXPECT_EQ(store.object_path(kId), "/srv/store/objects/aa/" + kId);
    EXPECT_EQ(store.catalogue_path("main"), "/srv/store/versions/main");
    EXPECT_THROW(store.object_path("../x"), std::logic_error);
    EXPECT_THROW(store.catalogue_path("../objects"), std::logic_error);
}

TEST(BulkBody, ParsesIdsInOrderOnce) {
    EXPECT_EQ(parse_bulk_body(""), std::vector<std::string>{});
    EXPECT_EQ(parse_bulk_body("object_id[]=" + kId), std::vector<std::string>{kId});
    EXPECT_EQ(parse_bulk_body("object_id[]=" + kId2 + "&object_id%5b%5D=" + kId +
                              "&object_id[]=" + kId2 + "&"),
              (std::vector<std::string>{kId2, kId}));
}

TEST(BulkBody, RejectsAnythingElse) {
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
    const std::string h = bulk_record_header(kId, 0x01020304u);
    ASSERT_EQ(h.size(), 72u);
    EXPECT_EQ(h.substr(0, 4), "BULK");
    EXPECT_EQ(h.substr(4, 64), kId);
    EXPECT_EQ(h.substr(68), std::string("\x04\x03\x02\x01", 4));
}

TEST(Faults, RulesMatchTheirTargets) {
    const FaultSet set = FaultSet::parse(
        "# comment\n"
        "\n"
        "status 503 " +
        kId +
        "\r\n"
        "truncate 10 /zyt/versions/\n"
        "stall 5\n"
        "redirect /old/ /zyt/\n"
        "bulk-reverse\n");
    ASSERT_NE(set.find(FaultKind::status, "/zyt/objects/aa/" + kId, kId), nullptr);
    EXPECT_EQ(set.find(FaultKind::status, "/zyt/objects/aa/" + kId, kId)->value, 503u);
    EXPECT_EQ(set.find(FaultKind::status, "/zyt/objects/00/" + kId2, kId2), nullptr);
    EXPECT_NE(set.find(FaultKind::truncate, "/zyt/versions/main", ""), nullptr);
    EXPECT_EQ(set.find(FaultKind::truncate, "/zyt/objects/", ""), nullptr);
    EXPECT_NE(set.find(FaultKind::stall, "/anything", ""), nullptr);
    const auto* r = set.find(FaultKind::redirect, "/old/x", "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->to, "/zyt/");
    EXPECT_NE(set.find(FaultKind::bulk_reverse, "/zyt/objects/", ""), nullptr);
    EXPECT_EQ(set.find(FaultKind::cut, "/zyt/objects/", ""), nullptr);
}

TEST(Faults, MalformedRulesAreRefused) {
    for (const char* bad : {"explode", "status", "status abc", "status 42", "status 200 x",
                            "truncate -1", "stall 5 * extra", "redirect /a", "redirect a b",
                            "bulk-reverse *", "corrupt-gzip ../etc"}) {
        EXPECT_THROW(FaultSet::parse(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace orn::Server
