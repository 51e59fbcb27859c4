// Linux only: needs the Linux reference server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "download/download_test_support.h"
#include "download/object_downloader.h"
#include "platform/file_system.h"

namespace orn::Updater {
namespace {

using test::gzip;
using test::noise;
using test::sha256_hex;

struct UnpackCase {
    const char* what;
    std::string body;      // as the server sends it
    std::string expected;  // the content whose hash and size are expected
    bool ok;
};

// Feeds `c.body` in pieces of `piece` bytes (the first one split in two,
// so that the gzip header is split too) and checks the outcome and the file.
void check_unpacking(const UnpackCase& c, size_t piece) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const PathString path = dir / "f";
    {
        ObjectUnpacker unpacker(path, sha256_hex(c.expected), c.expected.size());
        bool ok = false;
        try {
            const size_t half = std::min(piece, c.body.size()) / 2;
            unpacker.write(c.body.data(), half);
            for (size_t at = half; at < c.body.size(); at += piece) {
                unpacker.write(c.body.data() + at, std::min(piece, c.body.size() - at));
            }
        } catch (const ObjectUnpacker::TooLarge&) {
            EXPECT_FALSE(c.ok);
        } catch (const GzipError&) {
            EXPECT_FALSE(c.ok);
        }
        // However the writes ended, finish() answers without a data error.
        EXPECT_NO_THROW(ok = unpacker.finish());
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(path_exists(path), c.ok);
    if (c.ok) {
        EXPECT_EQ(test::read_file(path), c.expected);
    }
}

TEST(ObjectUnpackerTest, KeepsOnlyTheExpectedContent) {
    const std::string text = noise(5000, 1);
    const UnpackCase cases[] = {
        {"plain", text, text, true},
        {"gzip", gzip(text), text, true},
        {"empty gzip", gzip(""), "", true},
        {"empty plain", "", "", true},
        {"one plain byte", "x", "x", true},
        {"one gzip'd byte", gzip("x"), "x", true},
        {"other content", noise(5000, 2), text, false},
        {"short", text.substr(0, 4999), text, false},
        {"truncated gzip", gzip(text).substr(0, 100), text, false},
        {"longer than expected", text + "!", text, false},
    };
    for (const UnpackCase& c : cases) check_unpacking(c, c.body.size());
}

// Objects from kThreadedFrom on are unpacked on a worker; what it meets is
// the same outcome, whether the next write or finish() reports it.
TEST(ObjectUnpackerTest, KeepsOnlyTheExpectedContentOfLargeObjects) {
    const size_t n = ObjectUnpacker::kThreadedFrom * 5 / 2;
    const std::string text = noise(n, 1);
    std::string corrupt = gzip(text);
    for (size_t at = corrupt.size() / 3; at < corrupt.size() / 3 + 64; ++at) corrupt[at] ^= 0x5a;
    std::string late_corrupt = gzip(text);
    late_corrupt[late_corrupt.size() - 12] ^= 0x5a;  // in the last block
    const UnpackCase cases[] = {
        {"plain", text, text, true},
        {"gzip", gzip(text), text, true},
        {"other content", noise(n, 2), text, false},
        {"short", text.substr(0, n - 1), text, false},
        {"truncated gzip", gzip(text).substr(0, n / 2), text, false},
        {"corrupt gzip", corrupt, text, false},
        {"corrupt end of gzip", late_corrupt, text, false},
        {"longer than expected", text + noise(n, 3), text, false},
        {"bomb", gzip(std::string(4 * n, 'z')), text, false},
    };
    for (const size_t piece : {size_t{16384}, size_t{512 * 1024}}) {
        SCOPED_TRACE(piece);
        for (const UnpackCase& c : cases) check_unpacking(c, piece);
    }
}

TEST(ObjectUnpackerTest, StopsUnpackingABombAtTheExpectedSize) {
    test::TempDir dir;
    const std::string small = "tiny file";
    // 16 MiB of zeros inflate from about 16 KiB.
    const std::string bomb = gzip(std::string(16u << 20, '\0'));
    ObjectUnpacker unpacker(dir / "f", sha256_hex(small), small.size());
    EXPECT_THROW(unpacker.write(bomb.data(), bomb.size()), ObjectUnpacker::TooLarge);
    EXPECT_TRUE(unpacker.too_large());
    EXPECT_LE(unpacker.size_written(), small.size());
    unpacker.write(bomb.data(), bomb.size());  // dropped, not inflated
    EXPECT_LE(unpacker.size_written(), small.size());
    EXPECT_FALSE(unpacker.finish());
}

class ObjectDownloaderTest : public test::DownloadFixture {};

// A fault of the first server; the second one serves the object. A large
// one is unpacked on a worker, which notices the fault after the transfer.
TEST_F(ObjectDownloaderTest, ABadAnswerOfTheFirstServerFallsOverToTheNext) {
    for (const size_t size : {size_t{20000}, size_t{ObjectUnpacker::kThreadedFrom * 3 / 2}})
        for (const char* fault : {"status 404", "status 503", "corrupt-gzip", "wrong-content",
                                  "truncate 100", "cut 100"}) {
            SCOPED_TRACE(std::string(fault) + ", " + std::to_string(size) + " bytes");
            const std::string content = noise(size, 3);
            const std::string id = sha256_hex(content);
            for (auto& s : servers) s->server().clear_requests();
            servers[0]->put_object(content, true);
            servers[1]->put_object(content, true);
            servers[0]->set_faults(fault);
            const PathString path = base / "object";
            objects.download_from_any_server(id, path, content.size());
            EXPECT_EQ(test::read_file(path), content);
            EXPECT_EQ(gets(0), 1u);
            EXPECT_EQ(gets(1), 1u);
            delete_file(path);
        }
}

// When every server fails, the error names each server and what was wrong
// with its answer.
TEST_F(ObjectDownloaderTest, AllServersFailingNamesEachServersReason) {
    struct Case {
        const char* fault;
        bool compress;
        std::string reason;
    };
    const std::string content = noise(20000, 4);
    const Case cases[] = {
        {"status 503", false, "HTTP 503 Service Unavailable"},
        {"corrupt-gzip", true, "corrupt gzip stream: "},
        {"wrong-content", false, "hash mismatch (content has SHA-256 "},
        {"truncate 100", false, "size 100 bytes, expected 20000"},
        {"cut 100", false, "Transferred a partial file"},
    };
    const std::string id = sha256_hex(content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        servers[0]->put_object(content, c.compress);
        servers[0]->set_faults(c.fault);
        // The other server has no such object at all.
        std::string text;
        try {
            objects.download_from_any_server(id, base / "object", content.size());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        EXPECT_EQ(text.rfind("Servers are unable to complete your request. Please, try again "
                             "later. Object " +
                                 id + ": ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(servers[0]->download_base() + ": " + c.reason), std::string::npos)
            << text;
        EXPECT_NE(text.find(servers[1]->download_base() + ": HTTP 404 Not Found"),
                  std::string::npos)
            << text;
    }
}

TEST_F(ObjectDownloaderTest, ABombFromOneServerIsABadObjectFromThatServer) {
    const std::string content = "the real file";
    const std::string id = sha256_hex(content);
    servers[0]->put_raw_object(id, gzip(std::string(16u << 20, 'z')));
    servers[1]->put_object(content);
    const PathString path = base / "object";
    objects.download_from_any_server(id, path, content.size());
    EXPECT_EQ(test::read_file(path), content);
    EXPECT_EQ(gets(0), 1u);
}

TEST_F(ObjectDownloaderTest, AllServersFailingIsAnError) {
    const std::string content = "nowhere";
    const std::string id = sha256_hex(content);
    const PathString path = base / "object";
    try {
        objects.download_from_any_server(id, path, content.size());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Servers are unable to complete your request. Please, try again later.", 0),
                  0u);
    }
    EXPECT_FALSE(path_exists(path)) << "the 404 body was left behind";

    sources.servers.clear();
    try {
        objects.download_from_any_server(id, path, content.size());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The last status text, with the URL it came from.
        EXPECT_STREQ(e.what(), (servers.back()->download_base() + id.substr(0, 2) + "/" + id +
                                ": 404 Not Found")
                                   .c_str());
    }
}

TEST_F(ObjectDownloaderTest, ACorrectObjectOfAnotherSizeIsRejected) {
    const std::string content = "content";
    publish(content);
    EXPECT_FALSE(objects.download_object(servers[0]->download_base(), sha256_hex(content),
                                         base / "f", content.size() + 1));
    EXPECT_FALSE(path_exists(base / "f"));
}

TEST_F(ObjectDownloaderTest, IdsThatAreNoObjectIdsNeverReachAUrl) {
    const std::string content = "content";
    const std::string id = sha256_hex(content);
    publish(content);
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& bad :
         {upper, id.substr(0, 63), id + "0", std::string("../../x"), id.substr(0, 60) + "?a=b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(objects.download_object(servers[0]->download_base(), bad, base / "f", 7));
        EXPECT_THROW(objects.download_from_any_server(bad, base / "f", 7), std::runtime_error);
    }
    EXPECT_EQ(servers[0]->requests().size(), 0u);
}

TEST_F(ObjectDownloaderTest, NormalDownloadStartsEachFileAtTheServerThatWorkedLast) {
    servers.push_back(std::make_unique<test::ServerFixture>());
    sources.servers.push_back(servers[2]->download_base());
    const std::string a = "a", b = "bb", c = "ccc";
    want("x/a", a);
    want("x/b", b);
    want("c", c);
    for (auto& s : servers) {
        s->put_object(a);
        s->put_object(b);
        s->put_object(c);
    }
    servers[0]->set_faults("status 404 " + sha256_hex(b));
    // One transfer at a time makes the order of the requests exact; with
    // several, only the files started after a success start at its server.
    objects.set_connections(1);
    plan();
    objects.normal_download();
    EXPECT_EQ(staged("x/a"), a);
    EXPECT_EQ(staged("x/b"), b);
    EXPECT_EQ(staged("c"), c);
    EXPECT_TRUE(recorded("x/a") && recorded("x/b") && recorded("c"));
    // a from the first server; b failed there and came from the second,
    // which then served c as well; the third was never asked.
    EXPECT_EQ(gets(0), 2u);
    EXPECT_EQ(gets(1), 2u);
    EXPECT_EQ(gets(2), 0u);
}

TEST_F(ObjectDownloaderTest, ASecondFileNoServerHasIsAServerOverload) {
    want("1", "1");
    want("22", "22");
    want("333", "333");
    want("4444", "4444");
    publish("1");
    publish("333");
    plan();
    try {
        objects.normal_download();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Server overload.");
    }
    // The files before the second failure stay staged and recorded.
    EXPECT_TRUE(recorded("1"));
    EXPECT_TRUE(recorded("333"));
    EXPECT_FALSE(is_staged("22"));
    EXPECT_FALSE(is_staged("4444"));
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 2);
}

// Success means the whole file is there and verified, for objects unpacked
// inline and on a worker, on both download paths.
TEST_F(ObjectDownloaderTest, ADeliveredObjectIsCompleteOnEitherPath) {
    const std::string small = noise(30000, 5), large = noise(ObjectUnpacker::kThreadedFrom * 4, 6);
    want("s", small);
    want("d/l", large);
    publish(small, true);
    publish(large, true);
    for (const std::string* content : {&small, &large}) {
        const PathString path = base / "object";
        EXPECT_TRUE(objects.download_object(servers[0]->download_base(), sha256_hex(*content), path,
                                            content->size()));
        EXPECT_EQ(test::read_file(path), *content);
        delete_file(path);
    }
    plan();
    objects.normal_download();
    EXPECT_EQ(staged("s"), small);
    EXPECT_EQ(staged("d/l"), large);
    EXPECT_TRUE(recorded("s") && recorded("d/l"));
}

// A cancel during a large object ends its transfer and its worker: the
// partial file is gone when the call has thrown, well before the whole body
// could have arrived.
class LargeObjectCancelTest : public test::DownloadFixture {
  protected:
    LargeObjectCancelTest() {
        want("l", large);
        publish(large);
        controller.begin_task("download", true, large.size(), false);
        controller.cancel_after_progress = 1;
    }
    const std::string large = noise(ObjectUnpacker::kThreadedFrom * 16, 7);
};

TEST_F(LargeObjectCancelTest, OfASingleObject) {
    EXPECT_THROW(objects.download_object(servers[0]->download_base(), sha256_hex(large),
                                         base / "object", large.size()),
                 UserCancelled);
    EXPECT_FALSE(path_exists(base / "object"));
    EXPECT_LT(controller.fractions.size(), 4u);
}

TEST_F(LargeObjectCancelTest, OfTheNormalDownload) {
    plan();
    EXPECT_THROW(objects.normal_download(), UserCancelled);
    EXPECT_FALSE(is_staged("l"));
    EXPECT_FALSE(recorded("l"));
    EXPECT_LT(controller.fractions.size(), 4u);
}

}  // namespace
}  // namespace orn::Updater
