/*
 * Exercises the parser for bulk responses and the batching of requests, with no server behind
 * either. The parser tests register the wanted files with add_file, then feed hand-built records
 * straight into write() and compare what reached a recording store. The batching tests instead
 * watch requests() and the errors thrown, since a send to the address used here fails.
 */
#include "download/bulk_downloader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "download/download_test_support.h"

namespace orn::Updater {
namespace {

using test::sha256_hex;

// Lays out magic, id, payload length and payload. The length is four bytes, lowest first, so the
// 12 bytes of "content of a" give 0c 00 00 00. With a 64-character id the header is 4 + 64 + 4 =
// 72 bytes. Nothing is checked, which lets tests pass a broken id or magic.
std::string record(const std::string& id, const std::string& payload,
                   const std::string& magic = "BULK") {
    std::string r = magic + id;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) r += static_cast<char>((n >> (8 * i)) & 0xff);
    return r + payload;
}

// Collects what the parser hands over, object by object.
class RecordingStore : public BulkDownloader::FileStore, public Writer {
  public:
    // The store is its own sink: `current` steers the writes that follow to this id's payload, so
    // only one object can be open at a time.
    Writer* open_object(const std::string& id, const std::vector<std::string>& names,
                        uint64_t size) override {
        opened.push_back(id);
        names_of[id] = names;
        current = id;
        return this;
    }
    void close_object(Writer* sink) override {
        EXPECT_EQ(sink, this);
        ++closed;
    }
    void write(const void* data, uint64_t n) override {
        // Appends, because a payload may arrive in many pieces.
        payloads[current].append(static_cast<const char*>(data), n);
    }

    std::vector<std::string> opened;
    std::map<std::string, std::vector<std::string>> names_of;
    std::map<std::string, std::string> payloads;
    std::string current;
    int closed = 0;
};

class BulkParserTest : public ::testing::Test {
  public:
    test::ScriptedController controller;
    HttpClient http{controller};
    BulkLimits limits;
    const std::string a = "content of a", b = "content of b";
    const std::string id_a = sha256_hex(a), id_b = sha256_hex(b), id_empty = sha256_hex("");
};

TEST_F(BulkParserTest, AStreamInSingleBytesParsesLikeAStreamInOneWrite) {
    const std::string unasked = sha256_hex("not asked for");
    // Out of order, with an empty record and one that was not asked for.
    const std::string stream =
        record(id_b, b) + record(id_empty, "") + record(unasked, "not asked for") + record(id_a, a);
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte per write" : "one write");
        RecordingStore fresh;
        BulkDownloader parser(fresh, http, limits, "http://127.0.0.1:9/");
        parser.add_file("a.txt", id_a, a.size());
        // Two names want the same content; the store must see one object carrying both names, not
        // two objects.
        parser.add_file("b1.txt", id_b, b.size());
        parser.add_file("b2.txt", id_b, b.size());
        parser.add_file("empty", id_empty, 0);
        if (bytewise) {
            for (char c : stream) parser.write(&c, 1);
        } else {
            parser.write(stream.data(), stream.size());
        }
        // Stream order, not the order of add_file. The empty record and the unasked one are
        // skipped without opening anything, and the records behind them still parse.
        EXPECT_EQ(fresh.opened, (std::vector<std::string>{id_b, id_a}));
        EXPECT_EQ(fresh.closed, 2);
        EXPECT_EQ(fresh.payloads[id_a], a);
        EXPECT_EQ(fresh.payloads[id_b], b);
        EXPECT_EQ(fresh.names_of[id_b], (std::vector<std::string>{"b1.txt", "b2.txt"}));
        // count() rather than [], which would insert the id being looked for.
        EXPECT_EQ(fresh.payloads.count(unasked), 0u);
    }
}

struct BrokenCase {
    const char* what;
    std::string stream;
    const char* message;
};

TEST_F(BulkParserTest, BrokenRecordsEndTheStream) {
    std::string upper = id_a;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string long_record = record(id_a, std::string(2000, 'x'));
    // Every stream is longer than the 72-byte header, so each case fails on what the header holds
    // and not for lack of bytes.
    const BrokenCase cases[] = {
        {"lowercase magic", record(id_a, a, "bulk"), "Invalid header"},
        {"garbage", std::string(80, 'x'), "Invalid header"},
        {"uppercase id", record(upper, a), "Invalid object id"},
        {"id with a non-hex letter", record(id_a.substr(0, 63) + "g", a), "Invalid object id"},
        {"payload far longer than the file", long_record, "Invalid payload length"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStore fresh;
        BulkDownloader parser(fresh, http, limits, "http://127.0.0.1:9/");
        parser.add_file("a.txt", id_a, a.size());
        try {
            parser.write(c.stream.data(), c.stream.size());
            FAIL() << "no error";
        } catch (const BulkDownloader::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The header has to be rejected before the store is asked for a sink, or a bad record
        // would leave an object behind.
        EXPECT_TRUE(fresh.opened.empty());
    }
}

TEST_F(BulkParserTest, AStreamThatBreaksOffInsideAPayloadClosesItsObjectOnce) {
    RecordingStore broken;
    {
        BulkDownloader parser(broken, http, limits, "http://127.0.0.1:9/");
        parser.add_file("a.txt", id_a, a.size());
        // 72 header bytes and the first 8 of the 12 payload bytes.
        const std::string stream = record(id_a, a).substr(0, 80);
        parser.write(stream.data(), stream.size());
        EXPECT_EQ(broken.closed, 0);
    }
    // The parser's destructor closed the object; the inner block ends its life while the store is
    // still there to be inspected.
    EXPECT_EQ(broken.closed, 1);
    EXPECT_EQ(broken.payloads[id_a], a.substr(0, 8));
}

TEST(BulkLimitsTest, FilesAreBatchedByCountAndBytesAndSizeLimit) {
    // add_file sends before the file that would break a limit; an
    // unreachable server makes every send fail, which shows when it sends.
    test::ScriptedController controller;
    HttpClient http{controller};
    RecordingStore store;
    BulkLimits limits{100, 2, 150};
    BulkDownloader downloader(store, http, limits, "http://127.0.0.1:9/");
    EXPECT_TRUE(downloader.add_file("1", sha256_hex("1"), 50));
    EXPECT_TRUE(downloader.add_file("1b", sha256_hex("1"), 50));  // same object: no entry
    EXPECT_TRUE(downloader.add_file("2", sha256_hex("2"), 100));  // 150 bytes, 2 files
    EXPECT_EQ(downloader.requests(), 0);
    // 101 is over the per-file limit of 100, so the file is refused; the count of 1 further down
    // shows that this sent nothing.
    EXPECT_FALSE(downloader.add_file("big", sha256_hex("big"), 101));
    // A third file breaks the limit of 2, so the waiting batch is sent first and its failure
    // surfaces here.
    EXPECT_THROW(downloader.add_file("3", sha256_hex("3"), 1), BulkDownloader::Error);
    EXPECT_EQ(downloader.requests(), 1);
    // Accepted without a send: the failed batch no longer fills the limits.
    EXPECT_TRUE(downloader.add_file("4", sha256_hex("4"), 100));
    // 100 + 100 bytes exceed 150, which forces the second request.
    EXPECT_THROW(downloader.add_file("5", sha256_hex("5"), 100), BulkDownloader::Error);
    EXPECT_EQ(downloader.requests(), 2);
}

TEST(BulkLimitsTest, HashesThatAreNoObjectIdsAreNeverSent) {
    test::ScriptedController controller;
    HttpClient http{controller};
    RecordingStore store;
    BulkLimits limits;
    BulkDownloader downloader(store, http, limits, "http://127.0.0.1:9/");
    const std::string id = sha256_hex("x");
    // Uppercase digits, 63 characters, and a valid id with a second form field attached. add_file
    // still returns true for them, so only the request count shows that they were dropped.
    for (const std::string& bad : {std::string(64, 'A'), id.substr(1), id + "&object_id[]=" + id})
        EXPECT_TRUE(downloader.add_file("f", bad, 1)) << bad;
    downloader.finish();
    EXPECT_EQ(downloader.requests(), 0);
}

}  // namespace
}  // namespace orn::Updater
