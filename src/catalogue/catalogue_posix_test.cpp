// Linux only: needs the Linux reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_test_support.h"
#include "platform/system_info.h"
#include "support/scripted_controller.h"
#include "support/server_fixture.h"

namespace orn::Updater {
namespace {

using orn::test::ServerFixture;
using test::ScriptedController;

// Carries neither branch, serial nor expiry, so it can be read only where unsigned catalogues are
// allowed. Tests count on its two download servers and on 1.1 being the last of its two versions.
const char* kCatalogue = R"({
    "download_url": ["http://d1/zyt/objects/", "http://d2/zyt/objects/"],
    "versions2": [
        {"version": "1.0", "timestamp": "t", "database_size": 1,
         "database_id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"version": "1.1", "timestamp": "t", "database_size": 2,
         "database_id": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}
    ]})";

// Counts by path prefix, so a request for the signature "/zyt/versions/release.sig" would count as
// well. The exact totals below therefore also show that no signature was asked for.
int catalogue_requests(const ServerFixture& s) {
    int n = 0;
    for (const auto& r : const_cast<ServerFixture&>(s).requests())
        n += r.path.rfind("/zyt/versions/", 0) == 0;
    return n;
}

// Three local servers offer the same catalogue, but only the one at index 2 delivers it intact. A
// test that needs other behaviour changes the faults or sets update_url to a server of its own.
class CatalogueTest : public ::testing::Test {
  protected:
    CatalogueTest() {
        for (auto& s : servers) s = std::make_unique<ServerFixture>();
        // These two fail at different stages: the first with an HTTP status, the second with a
        // body that arrives but can't be unpacked. Failover has to cover both.
        servers[0]->set_faults("status 503");
        servers[1]->set_faults("corrupt-gzip");
        for (auto& s : servers) s->put_catalogue("release", kCatalogue);
    }

    // Builds a fresh run that knows all three servers but has fetched nothing. It is handed out by
    // pointer because its catalogue keeps references to the neighbouring members, which must stay
    // where they are.
    std::unique_ptr<test::CatalogueRun> fetch_from_all_servers() {
        auto fetch = std::make_unique<test::CatalogueRun>(ctl);
        // These servers sign nothing: the test allows unsigned catalogues
        // (catalogue_trust_posix_test.cpp checks signed ones and refusal).
        fetch->catalogue.set_unsigned_policy(UnsignedCatalogues::accepted);
        for (auto& s : servers) fetch->catalogue.servers().push_back(s->catalogue_base());
        // The catalogue refers to this config and reads it at each fetch, so a test may still
        // change fields after this function returns.
        fetch->config.arch = "linux_x86_64";
        fetch->config.lang = "EN";
        return fetch;
    }

    test::TempDir tmp;
    // Each run keeps a reference to this controller. Runs are locals of the test bodies, so they
    // are gone before the fixture destroys it.
    ScriptedController ctl;
    std::unique_ptr<ServerFixture> servers[3];
};

// Each round uses a new run, so nothing learnt about a broken server carries over and the servers
// are shuffled afresh.
TEST_F(CatalogueTest, FailsOverUntilAServerAnswers) {
    for (int run = 0; run < 30; ++run) {
        auto fetch = fetch_from_all_servers();
        UpdateInfo& info = fetch->catalogue.fetch_update_info("", tmp / "upd.tmp");
        ASSERT_EQ(info.versions.size(), 2u);
        EXPECT_EQ(info.versions.back().version, "1.1");
        EXPECT_EQ(fetch->catalogue.download_sources().servers.size(), 2u);
    }
    // The working server answered once per run; over thirty shuffled runs
    // both broken ones were tried too.
    EXPECT_EQ(catalogue_requests(*servers[2]), 30);
    // With an even shuffle a broken server comes before the working one in about half of the runs.
    // Seeing 0 or 30 requests by chance is then roughly a one in a billion event for each bound. A
    // fixed order would give exactly 0 or 30 and fail here.
    EXPECT_GT(catalogue_requests(*servers[0]), 0);
    EXPECT_GT(catalogue_requests(*servers[1]), 0);
    EXPECT_LT(catalogue_requests(*servers[0]), 30);
}

TEST_F(CatalogueTest, AllServersFailingNamesEachServerAndItsReason) {
    // One reason per server: an HTTP status, a body that is not gzip, no
    // server listening at all.
    servers[0]->set_faults("status 404");
    servers[1]->set_faults("corrupt-gzip");
    // The run built below adds this server's base after the stop. Both values must be equal, or
    // the search in the message would not find the entry.
    const std::string stopped = servers[2]->catalogue_base();
    servers[2]->server().stop();
    auto fetch = fetch_from_all_servers();
    std::string text;
    try {
        fetch->catalogue.fetch_update_info("", tmp / "upd.tmp");
        FAIL() << "fetch succeeded";
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("No catalogue server answered: ", 0), 0u) << text;
    const std::pair<std::string, std::string> expected[] = {
        {servers[0]->catalogue_base(), ": 404 Not Found"},
        {servers[1]->catalogue_base(), ": inflate"},
        {stopped, ": Couldn't connect to server"},
    };
    // The entries stand in shuffled order, so each server's URL is located first and its reason is
    // looked for from there on.
    for (const auto& [base, reason] : expected) {
        const size_t at = text.find(base);
        ASSERT_NE(at, std::string::npos) << base << " missing in " << text;
        EXPECT_NE(text.find(reason, at), std::string::npos) << reason << " missing in " << text;
    }
    // Exactly one request each: a server that failed is not asked again within the same fetch.
    EXPECT_EQ(catalogue_requests(*servers[0]), 1);
    EXPECT_EQ(catalogue_requests(*servers[1]), 1);
    // A failed attempt leaves no partial file behind.
    EXPECT_FALSE(tmp.exists("upd.tmp"));
}

// The three fixture servers are registered too, so their zero counts prove that update_url
// replaces the list instead of joining it. The branch comes from the argument, and the modules are
// joined with a comma into one parameter.
TEST_F(CatalogueTest, UpdateUrlIsUsedAloneWithTheQuery) {
    ServerFixture own;
    own.put_catalogue("testing", kCatalogue);
    auto fetch = fetch_from_all_servers();
    fetch->config.update_url = own.catalogue_base();
    fetch->config.version = "1.0";
    fetch->config.modules = {"base", "extra"};
    fetch->catalogue.fetch_update_info("testing", tmp / "upd.tmp");
    for (auto& s : servers) EXPECT_EQ(catalogue_requests(*s), 0);
    auto requests = own.requests();
    // Fatal on purpose, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/zyt/versions/testing");
    using Query = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        requests[0].query,
        (Query{{"ver", "1.0"}, {"arch", "linux_x86_64"}, {"lang", "EN"}, {"mods", "base,extra"}}));
    ASSERT_NE(requests[0].header("Cache-Control"), nullptr);
    EXPECT_EQ(*requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(*requests[0].header("Pragma"), "no-cache");
}

// Failover ends once a catalogue has been accepted; an error while reading its content goes
// straight to the caller, with its own message and not the "No catalogue server answered" list.
TEST_F(CatalogueTest, BadDocumentEndsTheFetchWithoutTryingOthers) {
    // Every server would answer, so a second request can only come from a
    // fetch that moved on after a bad document.
    struct Case {
        const char* document;
        const char* message;  // prefix
    } cases[] = {
        {R"({"versions2": []})", "Can't get json download_url"},
        {R"({"download_url": [1]})", "json type error"},
        {"{\"download_url\": ", "JSON error: "},
        {R"({"download_url": "http://d/", "versions2": [{"requirements": {"windows": "x"}}]})",
         "x is not a valid version number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        for (auto& s : servers) {
            s->set_faults("");
            s->put_catalogue("release", c.document);
            // The servers live on through all cases. Without clearing, the second case would add
            // to the first one's request and total 2 instead of 1.
            s->server().clear_requests();
        }
        auto fetch = fetch_from_all_servers();
        try {
            fetch->catalogue.fetch_update_info("", tmp / "upd.tmp");
            ADD_FAILURE() << "fetch succeeded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        // The shuffle decides which server is asked, so only the sum over all three is
        // predictable.
        int total = 0;
        for (auto& s : servers) total += catalogue_requests(*s);
        EXPECT_EQ(total, 1);
    }
}

// Damage confined to single entries does not fail the fetch. The version lacking its other fields
// is dropped and counted, while the complete one stays, its size "7" read from a string as the
// number 7.
TEST_F(CatalogueTest, CountedVersionErrorsAndAnUnusableUpdaterIdAreLogged) {
    ServerFixture own;
    // The updater entry is looked up under the architecture of the running program, so the key is
    // built at run time and not taken from config.arch.
    const std::string arch = architecture_name();
    own.put_catalogue("release", R"({"download_url": "http://d/",
        "updater": {"version": "9.0", ")" +
                                     arch + R"(": ["../../x", 1]},
        "versions2": [{"version": "1"}, {"version": "2", "timestamp": "t", "database_size": "7",
            "database_id": "0000000000000000000000000000000000000000000000000000000000000000"}]})");
    auto fetch = fetch_from_all_servers();
    fetch->config.update_url = own.catalogue_base();
    UpdateInfo& info = fetch->catalogue.fetch_update_info("", tmp / "upd.tmp");
    ASSERT_EQ(info.versions.size(), 1u);
    EXPECT_EQ(info.versions[0].database_size, 7u);
    EXPECT_TRUE(ctl.logged("ERROR: 1 JSON errors in UpdateInfo\r\n"));
    // The version "9.0" was readable, yet it is discarded together with the bad object id, so no
    // updater version is left without an object to fetch.
    EXPECT_EQ(info.updater_object, "");
    EXPECT_EQ(info.updater_version, "");
    EXPECT_TRUE(ctl.logged("ERROR: Updater entry for " + arch +
                           " ignored: its object id is not 64 hex digits\r\n"));
}

// What the download stage reads: every download server of the catalogue (in
// some order) and its bulk limits, not the defaults.
TEST_F(CatalogueTest, DownloadSourcesAreThoseOfTheCatalogueRead) {
    ServerFixture own;
    own.put_catalogue("release", R"({"download_url": ["http://d1/", "http://d2/", "http://d3/"],
        "bulk": {"max_file_size": 11, "max_request_files": 22, "max_request_bytes": 33},
        "versions2": []})");
    auto fetch = fetch_from_all_servers();
    fetch->config.update_url = own.catalogue_base();
    fetch->catalogue.fetch_update_info("", tmp / "upd.tmp");
    const DownloadSources& sources = fetch->catalogue.download_sources();
    // A copy, because the shuffled list is reachable only through a const reference; sorting makes
    // the comparison independent of the shuffle. The name hides the fixture's server array from
    // here on.
    std::vector<std::string> servers = sources.servers;
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<std::string>{"http://d1/", "http://d2/", "http://d3/"}));
    // Three different numbers, so limits stored in each other's fields would show.
    EXPECT_EQ(sources.bulk.max_file_size, 11u);
    EXPECT_EQ(sources.bulk.max_request_files, 22u);
    EXPECT_EQ(sources.bulk.max_request_bytes, 33u);
}

}  // namespace
}  // namespace orn::Updater
