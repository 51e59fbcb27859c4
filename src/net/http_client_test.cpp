/*
 * Runs HttpClient against a test server that records the requests and can be told to misbehave,
 * and checks the status, the bytes in the sink and the log lines. The faults set on the server
 * decide how a reply goes wrong; the sink's two hooks act from inside libcurl's write callback, to
 * cancel or to throw. Several tests send a further request on the same client, because options
 * left on the shared handle would show up only there. The host_of test at the end needs no server
 * and so stands outside the ZYT_POSIX block.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "net/net_test_support.h"
#include "support/scripted_controller.h"
#if defined(ZYT_POSIX)
#include "support/server_fixture.h"
#endif

namespace orn::Updater {
namespace {

using test::noise;
using test::ScriptedController;

// Needs the Linux reference server.
#if defined(ZYT_POSIX)

// Collects the body; `after_write` lets a test act in the middle of a
// transfer (cancel, fail).
class StringSink : public Writer {
  public:
    // The order matters to the tests: fail_with runs before the bytes are added, so a throwing
    // write leaves `text` as it was, while after_write runs behind them and can judge by
    // text.size().
    void write(const void* data, uint64_t n) override {
        if (fail_with) {
            fail_with();
        }
        text.append(static_cast<const char*>(data), n);
        if (after_write) {
            after_write(*this);
        }
    }
    std::string text;
    std::function<void()> fail_with;
    std::function<void(StringSink&)> after_write;
};

// `ctl` is declared before `http`, which holds a reference to it: members are destroyed in reverse
// order, so the controller outlives the client. Debug logging is on because some tests look for
// the DEBUG lines of a request.
class HttpClientTest : public ::testing::Test {
  protected:
    HttpClientTest() { ctl.set_debug_logging(true); }

    ScriptedController ctl;
    orn::test::ServerFixture server;
    HttpClient http{ctl};
    StringSink sink;
};

TEST_F(HttpClientTest, GetStreamsTheBodyIntoTheSink) {
    const std::string content = noise(300000);
    const std::string id = server.put_object(content);
    const std::string url = server.object_url(id);
    ctl.begin_task("Downloading", true, content.size(), true);

    EXPECT_EQ(http.request(url, sink, false, ""), 200);
    EXPECT_EQ(sink.text, content);
    ASSERT_FALSE(ctl.fractions.empty());
    EXPECT_DOUBLE_EQ(ctl.fractions.back(), 1.0);
    EXPECT_EQ(http.status_text(), "200 OK");
    EXPECT_TRUE(ctl.logged("DEBUG: Requesting " + url + "\r\n"));
    EXPECT_TRUE(ctl.logged("DEBUG: Reply: HTTP 200 OK\r\n"));
}

struct ReplyCase {
    const char* name;
    const char* faults;
    int status;
    const char* text;
};

class HttpReplyTest : public HttpClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpReplyTest, StatusAndTextAndNoBodyForErrors) {
    const ReplyCase& c = GetParam();
    server.set_faults(c.faults);
    // The missing object makes the server answer 404 with a text body,
    // which must not reach the sink.
    const std::string missing(64, 'e');

    EXPECT_EQ(http.request(server.object_url(missing), sink, false, ""), c.status);
    EXPECT_EQ(http.status_text(), c.text);
    // An error message made of the outcome names the URL it came from.
    EXPECT_EQ(http.failure_text(), server.object_url(missing) + ": " + c.text);
    EXPECT_EQ(sink.text, "");
    EXPECT_TRUE(ctl.logged(std::string("DEBUG: Reply: HTTP ") + c.text + "\r\n"));
}

// NotFound sets no fault, so its 404 comes from the missing object itself. 299 and 206 have no
// entry in reason_phrase(), so their text ends right after the space. The last row is a 503 that a
// server sent: its text tells it from the 503 for a libcurl failure.
INSTANTIATE_TEST_SUITE_P(
    Codes, HttpReplyTest,
    ::testing::Values(ReplyCase{"NotFound", "", 404, "404 Not Found"},
                      ReplyCase{"Unlisted", "status 299", 299, "299 "},
                      ReplyCase{"NoPhraseFor206", "status 206", 206, "206 "},
                      ReplyCase{"NoContent", "status 204", 204, "204 No Content"},
                      ReplyCase{"ServerError", "status 500", 500, "500 Internal Server Error"},
                      ReplyCase{"Unavailable", "status 503", 503, "503 Service Unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, RedirectIsFollowedToTheFinalReply) {
    const std::string id = server.put_object("moved content");
    server.set_faults("redirect /old/ /zyt/");
    const std::string url = server.base_url() + "old/objects/" + id.substr(0, 2) + "/" + id;

    EXPECT_EQ(http.request(url, sink, false, ""), 200);
    EXPECT_EQ(sink.text, "moved content");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].status, 302);
    EXPECT_EQ(reqs[1].path, "/zyt/objects/" + id.substr(0, 2) + "/" + id);
}

// Three requests in a row show what one leaves for the next: a POST with the no-cache headers, a
// plain GET that must carry none of them, and a GET that asks for them again. The sink is not
// cleared in between.
TEST_F(HttpClientTest, PostSendsFormWithoutExpectAndGetFollowsOnSameHandle) {
    // Large enough that libcurl would otherwise ask for 100-continue.
    std::string body;
    // Forty hashes of 64 digits: the first field takes 76 bytes and the next 39 take 77 each, 3079
    // in all. Nothing was stored for these ids; the one added below is the object the server can
    // deliver.
    for (int i = 0; i < 40; ++i) {
        body += i ? "&object_id[]=" : "object_id[]=";
        body += orn::test::sha256_hex(std::to_string(i));
    }
    const std::string id = server.put_object("one");
    body += "&object_id[]=" + id;
    http.set_user_agent("ZYT_Updater/1.2.3.4 (Test)");

    EXPECT_EQ(http.request(server.download_base(), sink, true, body), 200);
    EXPECT_EQ(http.request(server.object_url(id), sink, false, ""), 200);
    EXPECT_EQ(http.request(server.object_url(id), sink, true, ""), 200);

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const auto& post = reqs[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, body);
    EXPECT_EQ(post.header("Expect"), nullptr);
    ASSERT_NE(post.header("Cache-Control"), nullptr);
    EXPECT_EQ(*post.header("Cache-Control"), "no-cache");
    ASSERT_NE(post.header("Pragma"), nullptr);
    EXPECT_EQ(*post.header("Pragma"), "no-cache");
    ASSERT_NE(post.header("Content-Type"), nullptr);
    EXPECT_EQ(*post.header("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_NE(post.header("User-Agent"), nullptr);
    EXPECT_EQ(*post.header("User-Agent"),
              std::string("ZYT_Updater/1.2.3.4 (Test) ") + curl_version());

    const auto& get = reqs[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("Cache-Control"), nullptr);
    EXPECT_EQ(get.header("Pragma"), nullptr);
    const auto& fresh = reqs[2];
    EXPECT_EQ(fresh.method, "GET");
    ASSERT_NE(fresh.header("Pragma"), nullptr);
    EXPECT_EQ(fresh.header("Expect"), nullptr);
    // One record of 3 bytes, then the two GETs' 3 bytes each.
    EXPECT_EQ(sink.text.size(), 72u + 3u + 3u + 3u);
    EXPECT_EQ(sink.text.substr(sink.text.size() - 6), "oneone");
}

TEST_F(HttpClientTest, ConnectionRefusedIs503WithLibcurlText) {
    const std::string url = server.object_url(std::string(64, 'a'));
    const std::string host = HttpClient::host_of(url);
    server.server().stop();

    EXPECT_EQ(http.request(url, sink, false, ""), 503);
    EXPECT_EQ(http.status_text(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(http.failure_text(), url + ": " + http.status_text());
    EXPECT_TRUE(ctl.logged("ERROR: Connection to server '" + host +
                           "' failed: " + http.status_text() + "\r\n"));
}

TEST_F(HttpClientTest, BrokenTransfersAre503AndKeepWhatArrived) {
    const std::string content = noise(200000);
    const std::string id = server.put_object(content);
    // A stall window of one second lets the stalled transfer fail soon instead of after the
    // default 30 s.
    http.set_timeouts(5, 1);

    server.set_faults("stall 1000");
    EXPECT_EQ(http.request(server.object_url(id), sink, false, ""), 503);
    EXPECT_EQ(http.status_text(), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(sink.text, content.substr(0, 1000));

    sink.text.clear();
    // Here the connection ends after 5000 of the 200000 bytes instead of falling silent; both
    // count as a libcurl failure, and what came before is kept.
    server.set_faults("cut 5000");
    EXPECT_EQ(http.request(server.object_url(id), sink, false, ""), 503);
    EXPECT_EQ(sink.text, content.substr(0, 5000));

    // The same handle still works afterwards.
    sink.text.clear();
    server.set_faults("");
    EXPECT_EQ(http.request(server.object_url(id), sink, false, ""), 200);
    EXPECT_EQ(sink.text, content);
}

TEST_F(HttpClientTest, CancelWhileDataArrivesThrowsAndKeepsBytes) {
    // 1 << 20 is 1048576 bytes, twice kReceiveBuffer, so the first write cannot hold the whole
    // body. That write completes and its bytes stay; the cancel is seen at a later callback, which
    // ends the transfer with part of the content.
    const std::string content = noise(1 << 20);
    const std::string id = server.put_object(content);
    sink.after_write = [this](StringSink&) { ctl.cancel(); };

    EXPECT_THROW(http.request(server.object_url(id), sink, false, ""), UserCancelled);
    EXPECT_FALSE(sink.text.empty());
    EXPECT_LT(sink.text.size(), content.size());
    EXPECT_EQ(sink.text, content.substr(0, sink.text.size()));
    EXPECT_TRUE(ctl.logged("INFO : HTTP transfer was cancelled by the user.\r\n"));
}

TEST_F(HttpClientTest, CancelDuringStallIsNoticedWithoutData) {
    const std::string content = noise(100000);
    const std::string id = server.put_object(content);
    server.set_faults("stall 700");
    // Far above the wait a cancel needs: only the progress callback can end
    // this transfer in time.
    http.set_timeouts(5, 120);
    sink.after_write = [this](StringSink& s) {
        // The 700 bytes may come in more than one write, so the cancel waits for the last of them;
        // a cancel at the first could leave fewer in the sink.
        if (s.text.size() >= 700) {
            ctl.cancel();
        }
    };

    EXPECT_THROW(http.request(server.object_url(id), sink, false, ""), UserCancelled);
    EXPECT_EQ(sink.text, content.substr(0, 700));
}

// A sink's own failure type, unknown to the client.
struct SinkFault {
    int code;
};
// Shares its base class with the type of Context::data_error, yet must not be taken for a bad
// reply: only a GzipError gives -2.
class DatabaseFull : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whatever the sink throws (other than a data error of the reply) leaves the
// request unchanged, and the handle stays usable.
TEST_F(HttpClientTest, WhatTheSinkThrowsPassesThroughUnchanged) {
    const std::string content = noise(50000);
    const std::string id = server.put_object(content);
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::function<void(std::function<void()>)> expect;
    } cases[] = {
        {"own type", [] { throw SinkFault{7}; },
         [](auto run) {
             try {
                 run();
                 ADD_FAILURE() << "nothing thrown";
             } catch (const SinkFault& e) {
                 EXPECT_EQ(e.code, 7);
             }
         }},
        {"database error", [] { throw DatabaseFull("database or disk is full"); },
         [](auto run) {
             try {
                 run();
                 ADD_FAILURE() << "nothing thrown";
             } catch (const DatabaseFull& e) {
                 EXPECT_STREQ(e.what(), "database or disk is full");
             }
         }},
        {"cancel", [] { throw UserCancelled(); },
         [](auto run) { EXPECT_THROW(run(), UserCancelled); }},
        {"not an exception class", [] { throw 42; }, [](auto run) { EXPECT_THROW(run(), int); }},
    };
    // The cancel row throws from the sink while the controller reports none, so it passes through
    // Context::thrown and not through the `cancelled` flag. Each case then sends a normal request
    // over the same handle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.text.clear();
        sink.fail_with = c.fail;
        c.expect([&] { http.request(server.object_url(id), sink, true, ""); });
        EXPECT_EQ(sink.text, "") << "the first write failed";
        EXPECT_FALSE(ctl.logged("Write error")) << "not a failed server";

        sink.fail_with = nullptr;
        EXPECT_EQ(http.request(server.object_url(id), sink, false, ""), 200);
        EXPECT_EQ(sink.text, content);
    }
    // The transfers were aborted at their first write: one request each.
    EXPECT_EQ(server.requests().size(), 2 * std::size(cases));
}

// A log that fails while a request starts (a full disk under the log file).
class FailingRequestLog : public ScriptedController {
  public:
    bool fail = false;
    void debug_output(const std::string& line) override {
        // Throws only while `fail` is set and only for the line that opens a request, so setting
        // up the client and the later request log as usual.
        if (fail && line.find("Requesting") != std::string::npos)
            throw std::runtime_error("log write failed");
        ScriptedController::debug_output(line);
    }
};

TEST_F(HttpClientTest, AFailingLogLeavesNothingOfTheRequestOnTheHandle) {
    FailingRequestLog log;
    log.set_debug_logging(true);
    HttpClient client(log);
    const std::string id = server.put_object("content");
    {
        // Header list and body die with this call.
        const std::string body = "object_id[]=" + id;
        log.fail = true;
        // The exception comes out of the log call at the start of request(), before any option of
        // this POST is on the handle. `body` dies at the end of the block, so a pointer kept by
        // the handle would dangle in the next request.
        EXPECT_THROW(client.request(server.download_base(), sink, true, body), std::runtime_error);
        log.fail = false;
    }
    EXPECT_EQ(client.request(server.object_url(id), sink, false, ""), 200);
    EXPECT_EQ(sink.text, "content");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u) << "the failed call sent nothing";
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].header("Cache-Control"), nullptr);
    EXPECT_EQ(reqs[0].header("Pragma"), nullptr);
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(HttpClientTest, CorruptGzipThroughGunzipWriterIsMinusTwo) {
    const std::string id = server.put_object("payload", true);
    server.set_faults("corrupt-gzip " + id);
    StringSink plain;
    // The gunzip stage throws its GzipError inside the client's write callback, which keeps the
    // text and stops the transfer; -2 then says that the reply was bad, not the connection.
    GunzipWriter gunzip(plain);

    EXPECT_EQ(http.request(server.object_url(id), gunzip, false, ""), -2);
    EXPECT_EQ(http.status_text().rfind("inflate: (", 0), 0u) << http.status_text();
    EXPECT_EQ(plain.text, "");
}

TEST_F(HttpClientTest, FileErrorOfTheSinkIsRethrown) {
    const std::string id = server.put_object(noise(50000));
    const FileWriteError disk_full("/data/_downloads/file", 28, "No space left on device");
    sink.fail_with = [&] { throw disk_full; };

    try {
        http.request(server.object_url(id), sink, false, "");
        FAIL() << "no exception";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(e.code(), 28);
        EXPECT_STREQ(e.what(), disk_full.what());
    }
    EXPECT_TRUE(ctl.logged(std::string("INFO : HTTP transfer was cancelled because of the file "
                                       "error: ") +
                           disk_full.what() + "\r\n"));
}

TEST_F(HttpClientTest, OnlyHttpIsFetchedAndCredentialsStayOutOfTheLog) {
    // The handle accepts only http and https, so libcurl refuses this URL before reading anything,
    // and the refusal is reported as 503 like a failed connection.
    EXPECT_EQ(http.request("file:///etc/passwd", sink, false, ""), 503);
    EXPECT_EQ(http.status_text(), curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(sink.text, "");

    const std::string id = server.put_object("x");
    const std::string url = "http://user:secret@" + server.object_url(id).substr(7);
    EXPECT_EQ(http.request(url, sink, false, ""), 200);
    EXPECT_FALSE(ctl.logged("secret"));
}

#endif  // ZYT_POSIX

// The rows cover a URL with no scheme, where the authority starts at 0, one with no slash, where
// it runs to the end, and the empty URL, where both bounds are 0.
TEST(HttpClientHostOf, TakesTheAuthority) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://host.example:8080/zyt/objects/", "host.example:8080"},
        {"http://host.example", "host.example"},
        {"host.example/zyt/versions/", "host.example"},
        {"host.example", "host.example"},
        {"http://user:pw@host:81/x", "host:81"},
        {"", ""},
    };
    for (const auto& [url, host] : cases) {
        EXPECT_EQ(HttpClient::host_of(url), host) << url;
    }
}

}  // namespace
}  // namespace orn::Updater
