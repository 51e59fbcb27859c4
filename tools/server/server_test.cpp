/*
 * Drives a running update server over real HTTP with libcurl and checks its replies byte for byte.
 * Requests pass through one raw client helper, which keeps the status, body, redirect target and
 * transfer result side by side; bulk replies are then split into records for checking. Objects and
 * catalogues are put into the store through the fixture before they are requested, and setting new
 * faults replaces the earlier ones, so the steps within a test depend on their order. Tests that
 * read the collected log lines stop the server first, because the lines are appended from its
 * threads.
 */
#include "server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bulk_limits.h"
#include "store.h"
#include "support/server_fixture.h"

namespace orn::Server {
namespace {

using orn::test::ServerFixture;
using orn::test::sha256_hex;

// The outcome of one transfer. Status and code are separate because a transfer can fail after its
// headers arrived: a reply that never ends gives status 200 together with
// CURLE_OPERATION_TIMEDOUT, and body then holds what had come in by that time.
struct Reply {
    long status = 0;
    std::string body;
    // Absolute URL the server redirected to, or empty when the reply was no redirect.
    std::string location;
    CURLcode code = CURLE_OK;
};

// Write callback for libcurl, called once per chunk, so it must append rather than assign.
// Returning anything other than size * n would make libcurl abort the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A raw client: paths go out exactly as written and error bodies are kept.
Reply request(const std::string& url, const std::string* post_body, const std::string& agent,
              long timeout_ms = 60000) {
    // Frees the handle on return; strings that libcurl hands out belong to the handle and must be
    // copied before that.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    Reply r;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Without this libcurl would resolve "/../" itself, and the server would never see the paths
    // that RequestPathsAreValidated sends.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
    // Limits the whole transfer, not just the connect, so a reply that stalls or drips cannot hang
    // a test for good.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
    if (post_body) {
        // libcurl keeps this pointer without copying the data, so post_body must live until the
        // transfer is over. Setting it also turns the request into a POST; a null post_body leaves
        // it a GET.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post_body->c_str());
        // The explicit size stops libcurl from measuring the body with strlen, and lets an empty
        // body go out as a POST of 0 bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    r.code = curl_easy_perform(curl.get());
    // Read even when the transfer failed, as tests of cut or endless replies look at status and
    // code together.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
    char* location = nullptr;
    // Redirects are not followed, so libcurl reports here where it would have gone. The pointer
    // stays null when there is no redirect.
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    r.location = location ? location : "";
    return r;
}

Reply fetch(const std::string& url, const std::string& agent = "test-agent") {
    return request(url, nullptr, agent);
}

Reply post(const std::string& url, const std::string& body) {
    return request(url, &body, "test-agent");
}

// Builds the form body of a bulk request, with the brackets left unescaped. With 64-character ids
// the first field takes 12 + 64 = 76 bytes and each later one 77 because of its "&", so three ids
// make 76 + 77 + 77 = 230 bytes. An empty list gives an empty body.
std::string bulk_body(const std::vector<std::string>& ids) {
    std::string body;
    for (const auto& id : ids) {
        body += body.empty() ? "object_id[]=" : "&object_id[]=";
        body += id;
    }
    return body;
}

// One record of a bulk stream: the id as sent and the payload as stored, which may be gzip data.
struct Record {
    std::string id;
    std::string payload;
};

// Splits a bulk stream; fails the test on a malformed one.
std::vector<Record> parse_stream(const std::string& s) {
    // A record is a 72-byte header, made of "BULK", a 64-character id and a 4-byte little-endian
    // payload length, followed by the payload. A 4-byte payload thus takes 76 bytes, and the next
    // record starts right behind it.
    std::vector<Record> out;
    size_t pos = 0;
    while (pos < s.size()) {
        EXPECT_GE(s.size() - pos, 72u);
        // EXPECT_GE records the failure but does not leave the function, so this break is what
        // keeps the header reads inside the string.
        if (s.size() - pos < 72) break;
        EXPECT_EQ(s.substr(pos, 4), "BULK");
        const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos + 68);
        // The top byte is widened to uint32_t before the shift, since a value of 128 or more
        // shifted by 24 would not fit a signed int.
        const uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        EXPECT_LE(pos + 72 + n, s.size());
        // If the length runs past the end, substr returns the bytes that are there; pos then
        // passes the size and the loop ends.
        out.push_back({s.substr(pos + 4, 64), s.substr(pos + 72, n)});
        pos += 72 + n;
    }
    return out;
}

// Unpacks one gzip payload and stores zlib's return code in result, so that callers can tell
// damaged data (Z_DATA_ERROR) from a full unpack (Z_STREAM_END). Output is limited to the 65536
// bytes of the buffer.
std::string gunzip(const std::string& data, int* result) {
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16, which makes zlib accept a gzip header and
    // nothing else.
    inflateInit2(&z, 31);
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    *result = inflate(&z, Z_FINISH);
    // Cuts the buffer down to what was written, which may be a partial result after an error.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Base for tests that run against deliberately small limits, so that a body of about 2 KB or a
// fourth id is enough to be refused. Each test gets a fresh server and store.
class ServerTest : public ::testing::Test {
  protected:
    // Static because it runs in the initialiser of the server member, before the fixture is fully
    // built.
    static ServerOptions options() {
        ServerOptions o;
        o.max_body = 2000;
        o.max_ids = 3;
        return o;
    }
    ServerFixture server{options()};
};

TEST_F(ServerTest, ServesCataloguesAndObjectsAsStored) {
    server.put_catalogue("main", R"({"versions":[]})");
    const std::string id = server.put_object("plain bytes");
    const std::string zid = server.put_object(std::string(5000, 'z'), true);

    const Reply cat = fetch(server.catalogue_base() + "main?src=x&ver=1.0");
    EXPECT_EQ(cat.status, 200);
    EXPECT_EQ(cat.body, R"({"versions":[]})");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/zyt/versions/main");
    EXPECT_EQ(reqs[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"src", "x"}, {"ver", "1.0"}}));

    EXPECT_EQ(fetch(server.object_url(id)).body, "plain bytes");
    const Reply z = fetch(server.object_url(zid));
    EXPECT_EQ(z.status, 200);
    // The client asks for no content decoding, so a compressed object must arrive as the gzip
    // bytes themselves.
    EXPECT_EQ(z.body, orn::test::gzip(std::string(5000, 'z')));
}

// One request and the status it must get. The path has no leading slash because base_url() already
// ends in one.
struct PathCase {
    std::string path;
    bool post;
    long status;
};

TEST_F(ServerTest, RequestPathsAreValidated) {
    server.put_catalogue("main", "{}");
    const std::string id = server.put_object("x");
    const std::string obj = "zyt/objects/" + id.substr(0, 2) + "/";
    // Position 10 lies behind the two characters that name the folder, so the folder still matches
    // and the upper-case digit alone must cause the 400.
    const std::string upper = std::string(id).replace(10, 1, "A");
    // Picks a folder that can never be the id's own: "11" for an id starting with 0, "00" for any
    // other.
    const std::string other = id[0] == '0' ? "zyt/objects/11/" : "zyt/objects/00/";
    const PathCase cases[] = {
        {"zyt/versions/main", false, 200},
        {"zyt/versions/missing", false, 404},
        {"zyt/versions/", false, 400},
        {"zyt/versions/../versions/main", false, 400},
        {"zyt/versions/..%2Fobjects%2F", false, 400},
        {"zyt/versions/a..b", false, 400},
        {"zyt/versions/sub/main", false, 400},
        {"zyt/versions/main", true, 405},
        {obj + id, false, 200},
        {obj + id.substr(0, 2) + std::string(62, 'f'), false, 404},
        {other + id, false, 400},
        {obj + upper, false, 400},
        {obj + id.substr(1), false, 400},
        {obj + id, true, 405},
        {"zyt/objects/", false, 405},
        {"zyt/objects/../../etc/passwd", false, 400},
        {"index.html", false, 404},
    };
    for (const auto& c : cases) {
        const std::string url = server.base_url() + c.path;
        const Reply r = c.post ? post(url, "a=b") : fetch(url);
        EXPECT_EQ(r.status, c.status) << c.path << (c.post ? " (POST)" : "");
    }
}

TEST_F(ServerTest, BulkStreamCarriesPresentObjectsOnceInOrder) {
    const std::string a = server.put_object("first object");
    const std::string b = server.put_object(std::string(3000, 'b'), true);
    const std::string missing = sha256_hex("not stored");

    // Four ids are listed but three are distinct, so a 200 under max_ids = 3 also shows that the
    // repeated b does not count towards the limit. b comes back once, at its first position, and
    // the missing id is left out without an error.
    const Reply r = post(server.download_base(), bulk_body({b, missing, a, b}));
    ASSERT_EQ(r.status, 200);
    const auto records = parse_stream(r.body);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, b);
    EXPECT_EQ(records[0].payload, orn::test::gzip(std::string(3000, 'b')));
    EXPECT_EQ(records[1].id, a);
    EXPECT_EQ(records[1].payload, "first object");

    // With nothing to send the reply is still a 200, with an empty stream, so a client has to find
    // missing objects by comparing ids.
    const Reply none = post(server.download_base(), bulk_body({missing}));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");
}

TEST_F(ServerTest, BulkLimitsAndMalformedBodiesAre4xx) {
    const std::string id = server.put_object("x");
    std::vector<std::string> four;
    // Four distinct ids take 76 + 3 * 77 = 307 bytes, well under max_body, so the 413 below comes
    // from the id limit.
    for (int i = 0; i < 4; ++i) four.push_back(sha256_hex(std::to_string(i)));
    // Repeats a single id, which counts once, so that the size limit is the one reached. The loop
    // stops at 76 + 25 * 77 = 2001 bytes, one more than max_body.
    std::string huge = bulk_body({id});
    while (huge.size() <= 2000) huge += "&object_id[]=" + id;

    EXPECT_EQ(post(server.download_base(), bulk_body(four)).status, 413);
    EXPECT_EQ(post(server.download_base(), huge).status, 413);
    EXPECT_EQ(post(server.download_base(), "object_id[]=" + std::string(64, 'G')).status, 400);
    EXPECT_EQ(post(server.download_base(), "id=" + id).status, 400);
    // An empty body is a valid request for no objects, unlike a body whose field has another name.
    EXPECT_EQ(post(server.download_base(), "").status, 200);
    // Still serving after all that.
    EXPECT_EQ(parse_stream(post(server.download_base(), bulk_body({id})).body).size(), 1u);
}

TEST_F(ServerTest, BulkFaultsChangeTheStream) {
    const std::string a = server.put_object("aaaa");
    const std::string b = server.put_object("bbbbbbbb", true);
    const std::string c = server.put_object("cc");
    const std::string body = bulk_body({a, b, c});

    server.set_faults("bulk-omit " + b);
    auto recs = parse_stream(post(server.download_base(), body).body);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].id, a);
    EXPECT_EQ(recs[1].id, c);

    server.set_faults("bulk-reverse");
    recs = parse_stream(post(server.download_base(), body).body);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, c);
    EXPECT_EQ(recs[2].id, a);

    // Two faults in one set, one per line, each tied to its own object; the record for a must stay
    // untouched.
    server.set_faults("corrupt-gzip " + b + "\nwrong-content " + c);
    recs = parse_stream(post(server.download_base(), body).body);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].payload, "aaaa");
    int result = 0;
    gunzip(recs[1].payload, &result);
    EXPECT_EQ(result, Z_DATA_ERROR);
    // The replaced content keeps its length, so a size check would not notice it and the hash has
    // to.
    EXPECT_EQ(recs[2].payload.size(), 2u);
    EXPECT_NE(sha256_hex(recs[2].payload), c);

    // The first record takes 72 + 4 = 80 - 4 bytes, so the stream ends right after the "BULK" of
    // the second one.
    server.set_faults("truncate 80");
    const Reply cut = post(server.download_base(), body);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body.size(), 80u);
}

TEST_F(ServerTest, TheBulkTargetHitsBulkRequestsButNotSingleObjects) {
    const std::string a = server.put_object("aaaa");
    const std::string b = server.put_object("bbbbbbbb", true);
    const std::string body = bulk_body({a, b});

    // In place of an object id the word "bulk" names the bulk request as a whole, so the fetch of
    // a single object must still succeed.
    server.set_faults("status 503 bulk");
    EXPECT_EQ(post(server.download_base(), body).status, 503);
    EXPECT_EQ(fetch(server.object_url(a)).status, 200);

    server.set_faults("corrupt-gzip bulk");
    const auto recs = parse_stream(post(server.download_base(), body).body);
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& rec : recs) {
        int result = 0;
        gunzip(rec.payload, &result);
        EXPECT_EQ(result, Z_DATA_ERROR) << rec.id;
    }
    EXPECT_EQ(fetch(server.object_url(b)).body, orn::test::gzip("bbbbbbbb"));
    // The target has to match exactly; a word that merely starts with "bulk" is refused when the
    // faults are parsed.
    EXPECT_THROW(Server::FaultSet::parse("status 503 bulky"), std::invalid_argument);
}

TEST_F(ServerTest, ObjectFaultsHitChosenObjectsOnly) {
    const std::string content(10000, 'q');
    const std::string a = server.put_object(content, true);
    const std::string b = server.put_object("other");

    server.set_faults("status 500 " + a);
    EXPECT_EQ(fetch(server.object_url(a)).status, 500);
    EXPECT_EQ(fetch(server.object_url(b)).status, 200);

    server.set_faults("wrong-content " + a);
    const Reply wrong = fetch(server.object_url(a));
    // The object is stored compressed, yet the false reply is as long as the unpacked content,
    // 10000 bytes.
    EXPECT_EQ(wrong.body.size(), content.size());
    EXPECT_NE(sha256_hex(wrong.body), a);
    EXPECT_EQ(fetch(server.object_url(b)).body, "other");

    // No object is named, so this fault applies to b as well.
    server.set_faults("truncate 3");
    EXPECT_EQ(fetch(server.object_url(b)).body, "oth");

    const std::string big = server.put_object(std::string(5000, 'r'));
    // Unlike a plain wrong body, a cut must show up as a failed transfer: the client receives 1000
    // of the 5000 bytes and libcurl reports an error.
    server.set_faults("cut 1000 " + big);
    const Reply cut = fetch(server.object_url(big));
    EXPECT_NE(cut.code, CURLE_OK);
    EXPECT_EQ(cut.body.size(), 1000u);

    // Swaps the path prefix and keeps the rest, so /zyt/objects/<2 hex>/<id> becomes /elsewhere/<2
    // hex>/<id>.
    server.set_faults("redirect /zyt/objects/ /elsewhere/");
    const Reply moved = fetch(server.object_url(b));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.location, server.base_url() + "elsewhere/" + b.substr(0, 2) + "/" + b);
}

// The body byte by byte, then filler, until the client gives up: never an
// end, never faster than the interval.
TEST_F(ServerTest, DripSendsOneByteAtATimeWithoutEnd) {
    const std::string a = server.put_object("abc");
    const std::string b = server.put_object("other");
    server.set_faults("drip 40 " + a);

    const auto start = std::chrono::steady_clock::now();
    // The short timeout is what ends this transfer, since the server never does.
    const Reply dripped = request(server.object_url(a), nullptr, "test-agent", 1000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(dripped.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(dripped.status, 200);
    // More than the three bytes of "abc" must have come in, otherwise the filler would not have
    // been tested.
    ASSERT_GT(dripped.body.size(), 3u);
    EXPECT_EQ(dripped.body, "abc" + std::string(dripped.body.size() - 3, ' '));
    // One byte per 40 ms, plus one that may go out at once: after 1000 ms at most 1000 / 40 + 1 =
    // 26 bytes. The time is taken after the transfer, so delays in the client only loosen the
    // bound.
    EXPECT_LE(dripped.body.size(), static_cast<size_t>(ms / 40 + 1));
    EXPECT_EQ(fetch(server.object_url(b)).body, "other");
}

// Ties the server's default limits to the shared constants: a request with kBulkMaxIds ids must
// pass both the id and the size limit, and one more id must not. All ids but the first are hashes
// of distinct numbers, because repeats would not count, and none of those is stored.
TEST(ServerBulkLimits, TheMostAPublisherAllowsIsServed) {
    ServerFixture server;  // the default limits
    std::vector<std::string> ids = {server.put_object("stored")};
    while (ids.size() < kBulkMaxIds) ids.push_back(sha256_hex(std::to_string(ids.size())));
    const std::string body = bulk_body(ids);
    EXPECT_EQ(body.size(), bulk_body_size(kBulkMaxIds));
    EXPECT_LE(body.size(), kBulkMaxBody);

    const Reply most = post(server.download_base(), body);
    EXPECT_EQ(most.status, 200);
    const auto records = parse_stream(most.body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload, "stored");

    ids.push_back(sha256_hex("one more"));
    EXPECT_EQ(post(server.download_base(), bulk_body(ids)).status, 413);
}

TEST(ServerRecording, NothingIsKeptUnlessAsked) {
    // Declared before the server so that the folder outlives it.
    orn::test::TempDir store;
    ServerOptions o;  // as the executable runs it
    o.store = store.path();
    // Uses UpdateServer directly because ServerFixture records requests.
    UpdateServer server(o);
    server.start();
    EXPECT_EQ(fetch(server.base_url() + "zyt/versions/main").status, 404);
    EXPECT_EQ(post(server.base_url() + "zyt/objects/", std::string(100000, 'x')).status, 400);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ServerRecording, RecordsStayWithinTheirBounds) {
    ServerFixture server;  // records
    for (int i = 0; i < 300; ++i) fetch(server.catalogue_base() + std::to_string(i));
    auto reqs = server.requests();
    // Of the 300 requests numbered 0 to 299, the last 256 remain, so the oldest kept is 300 - 256
    // = 44.
    ASSERT_EQ(reqs.size(), RequestRecorder::kDefaultMaxRecords);
    EXPECT_EQ(reqs.front().path, "/zyt/versions/44");
    EXPECT_EQ(reqs.back().path, "/zyt/versions/299");

    // Three bodies of 40% of the byte bound: the first goes, and every
    // record older than it.
    const size_t part = RequestRecorder::kDefaultMaxBodyBytes * 2 / 5;
    // Two bodies make 80% of the bound and fit, the third would make 120%. Refused requests are
    // recorded too, so a 400 is enough to fill the recorder.
    for (char c : {'a', 'b', 'c'}) {
        EXPECT_EQ(post(server.download_base(), std::string(part, c)).status, 400);
    }
    reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, std::string(part, 'b'));
    EXPECT_EQ(reqs[1].body, std::string(part, 'c'));
}

// Covers the states of a fault file while the server runs: absent and empty both mean no faults, a
// valid one applies at once, and an unreadable command answers 500 with the offending text in the
// body.
TEST(ServerFaultFile, IsReadAgainForEveryRequest) {
    orn::test::TempDir dir;
    ServerOptions o;
    o.fault_file = dir / "faults";
    ServerFixture server(o);
    const std::string id = server.put_object("x");

    EXPECT_EQ(fetch(server.object_url(id)).status, 200);  // no file yet
    dir.write("faults", "# switched on\nstatus 503\n");
    EXPECT_EQ(fetch(server.object_url(id)).status, 503);
    dir.write("faults", "explode\n");
    const Reply bad = fetch(server.object_url(id));
    EXPECT_EQ(bad.status, 500);
    EXPECT_NE(bad.body.find("explode"), std::string::npos);
    dir.write("faults", "");
    EXPECT_EQ(fetch(server.object_url(id)).status, 200);
}

// A server whose access-log lines are collected.
class ServerAccessLog : public ::testing::Test {
  protected:
    ServerOptions logging() {
        ServerOptions o;
        // Called on the server's threads, hence the lock. It captures this, so the fixture must
        // outlive the server.
        o.access_log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        return o;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    // Must stay the last member: it is then built after the mutex and the lines its log callback
    // uses, and destroyed before them.
    ServerFixture server{logging()};
};

TEST_F(ServerAccessLog, OneEscapedLinePerRequest) {
    const std::string id = server.put_object("12345");

    fetch(server.object_url(id), "agent\" 200 forged");
    fetch(server.catalogue_base() + "none");
    // Waits for open connections to end, so both lines are in and nothing appends while they are
    // read without the lock.
    server.server().stop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "127.0.0.1 \"GET /zyt/objects/" + id.substr(0, 2) + "/" + id +
                            "\" 200 5 \"agent\\x22 200 forged\"");
    // rfind with position 0 tests for a prefix; the size of the error body and the agent after it
    // are left open.
    EXPECT_EQ(lines[1].rfind("127.0.0.1 \"GET /zyt/versions/none\" 404 ", 0), 0u) << lines[1];
}

TEST_F(ServerAccessLog, ControlCharactersInTheRequestAreEscaped) {
    // Sent as written: the path escapes and the query are logged undecoded.
    const struct {
        std::string path;
        std::string logged;
    } cases[] = {
        {"zyt/versions/release%00.x", "\"GET /zyt/versions/release%00.x\" 400 "},
        {"zyt/versions/a%0d%0aforged", "\"GET /zyt/versions/a%0d%0aforged\" 400 "},
        {"zyt/versions/a?q=%0a%1b", "\"GET /zyt/versions/a?q=%0a%1b\" 404 "},
    };
    for (const auto& c : cases) fetch(server.base_url() + c.path, "agent\r\x1b[2J");
    server.server().stop();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(cases[i].logged), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\"agent\\x0d\\x1b[2J\""), std::string::npos) << lines[i];
        // Allows printable ASCII alone, 0x20 to 0x7e. The unsigned type makes bytes from 0x80 up
        // print as positive numbers in the message.
        for (unsigned char ch : lines[i]) {
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "raw byte " << int(ch) << " in " << lines[i];
        }
    }
}

TEST(ServerLatency, EveryCallWaitsBeforeItsReply) {
    ServerOptions o;
    o.latency_ms = 250;
    ServerFixture server{o};
    server.put_catalogue("main", "{}");
    const std::string id = server.put_object("latent");
    const std::string bulk = bulk_body({id});
    const struct {
        const char* what;
        std::function<Reply()> call;
        long status;
    } calls[] = {
        {"catalogue", [&] { return fetch(server.catalogue_base() + "main"); }, 200},
        {"object", [&] { return fetch(server.object_url(id)); }, 200},
        {"bulk", [&] { return post(server.download_base(), bulk); }, 200},
        {"missing object", [&] { return fetch(server.object_url(std::string(64, 'a'))); }, 404},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Reply r = c.call();
        // Checks a lower bound only, so a slow machine cannot fail it. The 404 row shows that
        // error replies wait as well.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(fetch(server.object_url(id)).body, "latent");
}

TEST(ServerPeakRequests, CountsRequestsUnderWayAtOnce) {
    ServerFixture server;
    const std::string id = server.put_object(std::string(100000, 's'));
    // Run one after another, so the peak must stay at 1 however many requests there were.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(server.object_url(id)).status, 200);
    EXPECT_EQ(server.server().peak_requests(), 1u);

    // Stalled replies stay under way until the server stops.
    server.set_faults("stall 10 " + id);
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) clients.emplace_back([&] { fetch(server.object_url(id)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls because the clients arrive at their own pace; the deadline turns a server that never
    // gets there into a failed check instead of a hang. The peak never drops on its own, so a
    // request that ends early does not undo it.
    while (server.server().peak_requests() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must not become an ASSERT: leaving the test here would destroy joinable threads, which
    // terminates the process.
    EXPECT_EQ(server.server().peak_requests(), 3u);
    // Has to come before the joins, because the stalled fetches return when the server closes
    // their connections, or else after their own 60-second timeout.
    server.server().stop();
    for (auto& t : clients) t.join();

    server.server().clear_requests();
    EXPECT_EQ(server.server().peak_requests(), 0u);
}

TEST(ServerStart, BadAddressOrBusyPortFails) {
    ServerOptions bad;
    bad.bind = "localhost; rm -rf /";
    EXPECT_THROW(UpdateServer(bad).start(), std::runtime_error);

    ServerFixture first;
    ServerOptions busy;
    // A usable store is given so that the occupied port is left as the reason for the failure.
    busy.store = first.store().path();
    busy.port = first.server().port();
    EXPECT_THROW(UpdateServer(busy).start(), std::runtime_error);
}

}  // namespace
}  // namespace orn::Server
