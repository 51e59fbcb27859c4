// Linux only: needs the Linux reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download/bulk_download.h"
#include "download/download_test_support.h"

namespace orn::Updater {
namespace {

using test::gzip;
using test::noise;
using test::sha256_hex;

// Runs the bulk strategy against the fixture's servers and checks both sides: the requests a
// server received, and the files and rows left behind.
class BulkDownloadTest : public test::DownloadFixture {
  public:
    // The ids of each bulk request a server received, in order.
    std::vector<std::vector<std::string>> bulk_ids(int server) {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : requests(server, "POST")) {
            std::vector<std::string> ids;
            // Each key is 12 characters long and each id 64. Moving `at` past the key before
            // cutting the id also makes the next search start behind this key, so the loop ends at
            // the last one.
            for (size_t at = 0; (at = r.body.find("object_id[]=", at)) != std::string::npos;)
                ids.push_back(r.body.substr(at += 12, 64));
            out.push_back(ids);
        }
        return out;
    }
};

TEST_F(BulkDownloadTest, RequestsArePackedByCountSmallestFirst) {
    // Five files of 1 to 5 bytes with two per request: the third file finds two pending and
    // triggers the first send, the fifth triggers the second, and finish() sends the fifth alone.
    limits().max_request_files = 2;
    std::vector<std::string> ids;
    for (int i = 5; i >= 1; --i) {
        const std::string content(static_cast<size_t>(i), static_cast<char>('a' + i));
        // Files are wanted from largest to smallest, and each id goes to the front, so ids[0]
        // belongs to the 1-byte d/f1. The requests can then match `ids` only if the select sorts
        // by size.
        ids.insert(ids.begin(), want("d/f" + std::to_string(i), content));
        publish(content, i % 2 == 0);
    }
    plan();
    EXPECT_TRUE(bulk.bulk_download_from(servers[0]->download_base()));
    const auto sent = bulk_ids(0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{ids[0], ids[1]}));
    EXPECT_EQ(sent[1], (std::vector<std::string>{ids[2], ids[3]}));
    EXPECT_EQ(sent[2], (std::vector<std::string>{ids[4]}));
    const auto posts = requests(0, "POST");
    EXPECT_EQ(posts[2].body, "object_id[]=" + ids[4]);
    EXPECT_EQ(posts[0].body, "object_id[]=" + ids[0] + "&object_id[]=" + ids[1]);
    ASSERT_NE(posts[0].header("Cache-Control"), nullptr);
    EXPECT_EQ(*posts[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(posts[0].path, "/zyt/objects/");
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(recorded_as_staged("d/f" + std::to_string(i))) << i;
    // For i = 3 the content is 'a' + 3, which is 'd', three times.
    EXPECT_EQ(staged("d/f3"), "ddd");
}

TEST_F(BulkDownloadTest, AFileOfExactlyTheSizeLimitGoesInBulkOneByteMoreDoesNot) {
    limits().max_file_size = 100;
    const std::string at_limit = noise(100, 1), over = noise(101, 2), small = noise(10, 3);
    want("at_limit", at_limit);
    want("over", over);
    want("small", small);
    publish(at_limit);
    publish(over);
    publish(small);
    plan();
    // The files arrive as 10, 100 and 101 bytes. The last makes add_file return false, which ends
    // the loop without an error, so the result is still true.
    EXPECT_TRUE(bulk.bulk_download_from(servers[0]->download_base()));
    const auto sent = bulk_ids(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{sha256_hex(small), sha256_hex(at_limit)}));
    EXPECT_TRUE(recorded("at_limit"));
    EXPECT_FALSE(recorded("over"));
}

TEST_F(BulkDownloadTest, TwoNamesOfOneContentAreAskedOnceAndBothStaged) {
    const std::string content = noise(300, 4);
    want("first/copy", content);
    want("second/copy", content);
    publish(content, true);
    plan();
    EXPECT_TRUE(bulk.bulk_download_from(servers[0]->download_base()));
    // The second name finds its hash already in the wanted map and is only appended to the names
    // there; no second id is queued.
    EXPECT_EQ(requests(0, "POST")[0].body, "object_id[]=" + sha256_hex(content));
    EXPECT_EQ(staged("first/copy"), content);
    EXPECT_EQ(staged("second/copy"), content);
    EXPECT_TRUE(recorded_as_staged("first/copy") && recorded_as_staged("second/copy"));
}

// What one server does with a stream of three objects, and which files
// that leaves to fetch elsewhere.
struct StreamCase {
    const char* what;
    std::string faults;  // "%B" stands for the id of the second object
    // The expected result of bulk_download_from, which can be true although objects are missing.
    bool request_ok;
    std::vector<std::string> staged;
};

TEST_F(BulkDownloadTest, WhatAServerLeavesOutOrSpoilsStaysToBeFetched) {
    // The different sizes fix the request order as one, two, three, so the fault on `two` has one
    // object before it and one behind it.
    const std::string one = noise(100, 5), two = noise(200, 6), three = noise(300, 7);
    // Wrong content costs only its own object and the third still arrives, whereas corrupt gzip
    // ends the request and loses the third too. For the cut, each record has a 72-byte header:
    // with payloads near 100 and 200 bytes, the first record ends near 172 and the second header
    // near 244, so 300 falls inside the second payload.
    const StreamCase cases[] = {
        {"everything", "", true, {"one", "two", "three"}},
        {"reversed", "bulk-reverse", true, {"one", "two", "three"}},
        {"one left out", "bulk-omit %B", true, {"one", "three"}},
        {"wrong content", "wrong-content %B", true, {"one", "three"}},
        {"corrupt gzip", "corrupt-gzip %B", false, {"one"}},
        {"nothing there", "bulk-omit", true, {}},
        {"overloaded", "status 503", false, {}},
        {"cut inside the second", "cut 300", false, {"one"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A vanished folder takes its rows along.
        std::filesystem::remove_all(base / "_downloads");
        want("one", one);
        want("two", two);
        want("three", three);
        publish(one, true);
        publish(two, true);
        publish(three, true);
        std::string faults = c.faults;
        // Plain "bulk-omit" has no placeholder and stays as it is, which leaves out every object.
        if (auto at = faults.find("%B"); at != std::string::npos)
            faults.replace(at, 2, sha256_hex(two));
        servers[0]->set_faults(faults);
        plan();
        EXPECT_EQ(bulk.bulk_download_from(servers[0]->download_base()), c.request_ok);
        // bulk_download_from does not prune by itself; without this call the delivered files would
        // still count in pending() below.
        folder.prune();
        for (const char* name : {"one", "two", "three"}) {
            const bool expected =
                std::find(c.staged.begin(), c.staged.end(), name) != c.staged.end();
            EXPECT_EQ(recorded(name), expected) << name;
            EXPECT_EQ(is_staged(name), expected) << name;
        }
        EXPECT_EQ(pending(), static_cast<int64_t>(3 - c.staged.size()));
    }
}

TEST_F(BulkDownloadTest, AFailedServerIsFollowedByTheNextForWhatIsMissing) {
    const std::string one = noise(100, 8), two = noise(200, 9);
    want("one", one);
    want("two", two);
    publish(one, true);
    publish(two, true);
    // `one` is smaller and comes first, so it is already stored when the stream fails on `two`.
    servers[0]->set_faults("corrupt-gzip " + sha256_hex(two));
    plan();
    bulk.bulk_download();
    EXPECT_TRUE(controller.logged("ERROR: Bulk download failed: "));
    // Pruning after the failure took `one` off the list, so the second server gets a single
    // request with a single id.
    EXPECT_EQ(bulk_ids(1), (std::vector<std::vector<std::string>>{{sha256_hex(two)}}));
    EXPECT_TRUE(recorded("one") && recorded("two"));
}

TEST_F(BulkDownloadTest, TwoRoundsOverFailingServersThenGiveUp) {
    want("one", "1");
    publish("1");
    for (auto& s : servers) s->set_faults("status 503");
    plan();
    bulk.bulk_download();
    // One wanted file makes one request per attempt, so two rounds show up as two posts on each
    // server.
    EXPECT_EQ(posts(0), 2u);
    EXPECT_EQ(posts(1), 2u);
    // The row survives, which leaves the file to the single-object download.
    EXPECT_EQ(pending(), 1);
}

TEST_F(BulkDownloadTest, ABombInTheStreamIsABadObjectAndTheStreamGoesOn) {
    const std::string real = noise(100000, 10), next = noise(200000, 11);
    // Larger than the bomb's file, so it is asked for after it and shows whether the stream was
    // read on.
    const std::string id = want("bomb", real);
    want("next", next);
    // Within the length an honest encoding of the file may take, but far
    // more once inflated.
    const std::string bomb = gzip(std::string(50u << 20, '\0'));
    // The parser accepts up to 100000 + 390 + 1024 = 101414 bytes for this file. A bomb below the
    // file's own size passes that check, so it is the unpacking that has to stop it.
    ASSERT_LT(bomb.size(), real.size());
    servers[0]->put_raw_object(id, bomb);
    servers[0]->put_object(next, true);
    plan();
    EXPECT_TRUE(bulk.bulk_download_from(servers[0]->download_base()));
    EXPECT_FALSE(is_staged("bomb"));
    EXPECT_TRUE(recorded("next"));
    EXPECT_TRUE(controller.logged("bad file bomb"));
    // Stopped at the file's size, not unpacked to the end.
    EXPECT_TRUE(controller.logged("Can't unpack " + id + ": Object is larger than expected"));
}

TEST_F(BulkDownloadTest, ARecordLongerThanItsFileFailsTheRequest) {
    const std::string real = "small file";
    const std::string id = want("f", real);
    // For a 10-byte file the parser allows 10 + 0 + 1024 = 1034 payload bytes, so a length of 4096
    // is refused as soon as the header is read, before a sink is opened.
    servers[0]->put_raw_object(id, noise(4096, 12));
    servers[1]->put_object(real);
    plan();
    bulk.bulk_download();
    EXPECT_TRUE(controller.logged("Bulk download failed: Invalid payload length"));
    EXPECT_TRUE(recorded("f"));
    // The second server delivers the file in the first round, and bulk_download returns without a
    // second one.
    EXPECT_EQ(posts(1), 1u);
}

TEST_F(BulkDownloadTest, ABrokenStreamFromAServerMovesOnToTheNext) {
    // The stream itself is served as an object that the bulk URL redirects
    // to, so the record can say anything.
    const std::string real = "content";
    // The wanted id goes into the record below, so that nothing but its first four letters is
    // wrong.
    const std::string id = want("f", real);
    const std::string stream_id(64, 'e');
    // The parser compares with upper-case "BULK", so this record fails there. The rest is well
    // formed: 64 id characters, then the length 7 in little-endian order for "content". The
    // explicit 4 keeps the zero bytes, at which a plain C string would end.
    std::string stream = "bulk" + id + std::string("\x07\0\0\0", 4) + real;
    servers[0]->put_raw_object(stream_id, stream);
    servers[0]->set_faults("redirect /zyt/stream/ /zyt/objects/ee/" + stream_id);
    // Takes effect although `bulk` already exists, since the server list is read from `sources` on
    // each call.
    sources.servers[0] = servers[0]->base_url() + "zyt/stream/";
    publish(real);
    plan();
    bulk.bulk_download();
    EXPECT_TRUE(controller.logged("Bulk download failed: Invalid header"));
    EXPECT_TRUE(recorded("f"));
}

}  // namespace
}  // namespace orn::Updater
