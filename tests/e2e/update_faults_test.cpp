// The real ZYT_updater against real zyt_servers that misbehave: failing
// download servers, objects that cannot be had, damaged staged files, and
// bulk requests packed by the catalogue's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base", "maps"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Faults of the second download server; "{map}" stands for the id of a
// small file that goes into bulk requests.
struct ServerFault {
    const char* name;
    const char* rules;
};

class E2eFailover : public ::testing::TestWithParam<ServerFault> {};

TEST_P(E2eFailover, SecondServerCompletesTheInstall) {
    const ReleaseFiles files = sample_release();
    const std::string rules =
        replace_all(GetParam().rules, "{map}", id_of(files.at("maps/common/maps/m5.map")));
    // The servers are tried in a random order: install into fresh folders
    // until a run has met the faulty server first. Every run must succeed.
    bool faulty_first = false;
    for (int attempt = 0; attempt < 12 && !faulty_first; ++attempt) {
        ReleaseFixture f(2);
        f.publish("1.0", files);
        f.server(1).set_faults(rules);
        f.init_game(kModules, "EN");
        ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_EQ(f.game_files(), ReleaseFixture::expected(files, kModules, "EN"));
        ASSERT_TRUE(f.files_below("_downloads").empty());
        faulty_first = !f.fetched(1).all().empty();
    }
    EXPECT_TRUE(faulty_first) << "the faulty server was never tried first";
}

INSTANTIATE_TEST_SUITE_P(Faults, E2eFailover,
                         ::testing::Values(ServerFault{"NotFound", "status 404 /zyt/objects/"},
                                           ServerFault{"Unavailable", "status 503 /zyt/objects/"},
                                           ServerFault{"CorruptGzip", "corrupt-gzip"},
                                           ServerFault{"WrongContent", "wrong-content"},
                                           ServerFault{"TruncatedBody", "truncate 100"},
                                           ServerFault{"ConnectionCut", "cut 100"},
                                           ServerFault{"BulkReordered", "bulk-reverse"},
                                           ServerFault{"BulkOmitsOne", "bulk-omit {map}"},
                                           ServerFault{"BulkOmitsAll", "bulk-omit"},
                                           ServerFault{"BulkOneCorrupt", "corrupt-gzip {map}"},
                                           ServerFault{"BulkOneWrong", "wrong-content {map}"}),
                         [](const ::testing::TestParamInfo<ServerFault>& info) {
                             return info.param.name;
                         });

class E2eResume : public ::testing::Test {
  protected:
    void SetUp() override {
        f.publish("1.0", files);
        f.init_game(kModules, "EN");
    }
    // Makes the objects of these release files unobtainable, alone and in bulk.
    void refuse(const std::vector<std::string>& names) {
        std::string rules;
        for (const auto& name : names) {
            const std::string id = id_of(files.at(name));
            rules += "status 404 " + id + "\nbulk-omit " + id + "\n";
        }
        f.server().set_faults(rules);
    }

    const ReleaseFiles files = sample_release();
    ReleaseFixture f;
};

TEST_F(E2eResume, OneMissingObjectFailsTheRunAndTheNextFetchesOnlyWhatIsMissingOrDamaged) {
    refuse({"maps/common/maps/m7.map"});
    ProgramResult r = f.run({"update"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The missing file is named with its object and the server's answer.
    EXPECT_NE(r.output.find("Failed to download 1 files: maps/m7.map (object " +
                            id_of(files.at("maps/common/maps/m7.map")).substr(0, 12) +
                            "...): " + f.server().download_base() + ": HTTP 404 Not Found"),
              std::string::npos)
        << r.output;
    // Nothing was installed; everything else waits in the downloads folder.
    EXPECT_TRUE(f.game_files().empty());
    EXPECT_TRUE(f.config().version.empty());
    auto staged = ReleaseFixture::expected(files, kModules, "EN");
    staged.erase("maps/m7.map");
    EXPECT_EQ(f.files_below("_downloads"), staged);

    // A damaged staged file (same size, other bytes) is fetched again.
    std::string damaged = staged.at("maps/m2.map");
    damaged[10] ^= 1;
    f.write_game("_downloads/maps/m2.map", damaged);
    f.server().set_faults("");
    f.forget_requests();
    r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, kModules, "EN"));
    EXPECT_EQ(f.fetched().all(),
              (std::map<std::string, int>{{id_of(files.at("maps/common/maps/m7.map")), 1},
                                          {id_of(files.at("maps/common/maps/m2.map")), 1},
                                          {f.zipdb_id("1.0"), 1}}));
    EXPECT_TRUE(f.files_below("_downloads").empty());
}

TEST_F(E2eResume, TwoMissingObjectsEndTheDownloadWithServerOverload) {
    refuse({"maps/common/maps/m3.map", "maps/common/maps/m9.map"});
    ProgramResult r = f.run({"update"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Server overload."), std::string::npos) << r.output;
    EXPECT_TRUE(f.game_files().empty());
    EXPECT_TRUE(f.config().version.empty());
}

TEST(E2eBulk, RequestsFollowTheCatalogueLimitsSmallestFirst) {
    constexpr size_t kMaxFile = 2000, kMaxFiles = 3, kMaxBytes = 4000;
    ReleaseFixture f;
    const ReleaseFiles files = sample_release();
    f.publish("1.0", files,
              {"[]",
               "release",
               {"--bulk-max-file-size", std::to_string(kMaxFile), "--bulk-max-request-files",
                std::to_string(kMaxFiles), "--bulk-max-request-bytes", std::to_string(kMaxBytes)}});
    f.init_game(kModules, "EN");
    ProgramResult r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto installed = ReleaseFixture::expected(files, kModules, "EN");
    ASSERT_EQ(f.game_files(), installed);

    std::map<std::string, size_t> size_of;
    for (const auto& [name, content] : installed) size_of[id_of(content)] = content.size();
    const Fetched fetched = f.fetched();
    ASSERT_GE(fetched.bulk.size(), 3u);
    std::vector<size_t> order;
    std::set<std::string> in_bulk;
    for (size_t i = 0; i < fetched.bulk.size(); ++i) {
        const auto& request = fetched.bulk[i];
        size_t bytes = 0;
        for (const auto& id : request) {
            ASSERT_TRUE(size_of.count(id)) << id;
            EXPECT_LE(size_of[id], kMaxFile);
            EXPECT_TRUE(in_bulk.insert(id).second) << "asked twice: " << id;
            bytes += size_of[id];
            order.push_back(size_of[id]);
        }
        EXPECT_LE(request.size(), kMaxFiles);
        EXPECT_LE(bytes, kMaxBytes);
        // Packed: the next request's first object did not fit this one.
        if (i + 1 < fetched.bulk.size()) {
            EXPECT_TRUE(request.size() == kMaxFiles ||
                        bytes + size_of[fetched.bulk[i + 1][0]] > kMaxBytes)
                << "request " << i << " could have taken more";
        }
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Every small file came in bulk, the two names of one content once; the
    // larger ones alone.
    for (const auto& [id, size] : size_of) {
        const bool single = std::count(fetched.single.begin(), fetched.single.end(), id) == 1;
        EXPECT_EQ(in_bulk.count(id) == 1, size <= kMaxFile) << id;
        EXPECT_EQ(single, size > kMaxFile) << id;
    }
    EXPECT_EQ(installed.at("data/same1.txt"), installed.at("data/same2.txt"));
}

}  // namespace
}  // namespace orn::test
