/*
 * Checks the window arithmetic on its own, then the defence end to end. The end-to-end test runs
 * once per entry of kClients, so the single client and the pool face the same dripping server and
 * must report the same status and text. A sink that cancels the controller bounds the run if
 * nothing else ends it.
 */
#include "net/slow_transfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "net/http_client.h"
#include "net/net_test_support.h"
#include "net/transfer_pool.h"
#include "support/scripted_controller.h"
#if defined(ZYT_POSIX)
#include "support/server_fixture.h"
#endif

namespace orn::Updater {
namespace {

using Clock = std::chrono::steady_clock;
using test::noise;
using test::ScriptedController;

TEST(SlowTransferWindow, OnlyWholeSecondsUpToTheDefaultShortenIt) {
    EXPECT_EQ(slow_transfer::parse_window("1"), 1);
    EXPECT_EQ(slow_transfer::parse_window("30"), 30);
    // from_chars skips no leading space and takes no plus sign, so " 2" and "+2" fail at their
    // first character. "-5" parses and is turned away by the range check; "1.5" stops at the
    // point.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "0", "-5", "31", "600", "2s",
                                " 2", "+2", "1.5", "99999999999999999999"}) {
        EXPECT_EQ(slow_transfer::parse_window(ignored), std::nullopt)
            << (ignored ? ignored : "(unset)");
    }
}

TEST(SlowTransferWindow, CannotBeSwitchedOff) {
    if (std::getenv(slow_transfer::kWindowVariable)) {
        GTEST_SKIP() << "the variable caps every window here";
    }
    EXPECT_EQ(slow_transfer::effective_window(0), slow_transfer::kDefaultWindowSeconds);
    EXPECT_EQ(slow_transfer::effective_window(-1), slow_transfer::kDefaultWindowSeconds);
    // The default only replaces requests below 1; it is no upper limit, so 120 passes through
    // unchanged.
    EXPECT_EQ(slow_transfer::effective_window(120), 120);
}

// Needs the Linux reference server.
#if defined(ZYT_POSIX)

// Keeps what arrives; cancels the run when the defence has not acted long
// after it should have, so a missing defence fails instead of hanging.
class DripSink : public Writer {
  public:
    explicit DripSink(ScriptedController& c) : ctl(c) {}
    void write(const void* data, uint64_t n) override {
        text.append(static_cast<const char*>(data), n);
        // Looked at only when bytes arrive, which a drip guarantees. The 15 s lie well above the 8
        // s the test allows, so a cancel means the defence did not act.
        if (Clock::now() - start > std::chrono::seconds(15)) ctl.cancel();
    }
    ScriptedController& ctl;
    // Set when the sink is built; the test measures its elapsed time from here, so the sink is
    // made just before the request.
    Clock::time_point start = Clock::now();
    std::string text;
};

struct Outcome {
    int status = 0;
    std::string text;
};

// One GET with the given settings, through one of the two ways the updater
// fetches.
struct Client {
    const char* name;
    std::function<Outcome(ScriptedController&, const HttpSettings&, const std::string&, Writer&)>
        get;
};

// Found by GoogleTest through argument-dependent lookup, so it has to share Client's namespace;
// failures then show the name instead of raw bytes.
void PrintTo(const Client& c, std::ostream* os) {
    *os << c.name;
}

const Client kClients[] = {
    {"HttpClient",
     [](ScriptedController& ctl, const HttpSettings& s, const std::string& url, Writer& sink) {
         HttpClient http(ctl);
         http.set_timeouts(s.connect_timeout, s.stall_timeout);
         const int status = http.request(url, sink, false, "");
         return Outcome{status, http.status_text()};
     }},
    {"TransferPool",
     [](ScriptedController& ctl, const HttpSettings& s, const std::string& url, Writer& sink) {
         TransferPool pool(ctl, 2);
         pool.configure(s);
         Outcome out;
         // The handler fills `out` by reference while run() is on the stack, so both outlive its
         // use.
         pool.add(url, sink, [&](const TransferPool::Result& r) {
             EXPECT_FALSE(r.error);
             out.status = r.status;
         });
         pool.run();
         out.text = pool.status_text();
         return out;
     }},
};

class SlowTransfer : public ::testing::TestWithParam<Client> {
  protected:
    ScriptedController ctl;
    orn::test::ServerFixture server;
};

// 20 bytes a second, for ever: far above the 1 byte a second a bare stall
// check would accept, far below the floor.
TEST_P(SlowTransfer, ADripIsDroppedAfterTheWindowLikeAnyLibcurlFailure) {
    // At 20 bytes a second 4000 bytes would take 200 s, so the body cannot finish before the
    // window closes.
    const std::string content = noise(4000);
    const std::string id = server.put_object(content);
    server.set_faults("drip 50 " + id);
    HttpSettings settings;
    settings.connect_timeout = 5;
    settings.stall_timeout = 2;
    DripSink sink(ctl);

    Outcome out;
    try {
        out = GetParam().get(ctl, settings, server.object_url(id), sink);
    } catch (const UserCancelled&) {
        FAIL() << "the drip still ran after 15 s";
    }
    const auto took = Clock::now() - sink.start;

    EXPECT_EQ(out.status, 503);
    EXPECT_EQ(out.text, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // The lower bound shows that the transfer was given its window, the upper one that the 2 s
    // setting was used and not the default of 30.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(8));
    // What arrived is kept, and it is the start of the body.
    EXPECT_FALSE(sink.text.empty());
    EXPECT_LT(sink.text.size(), content.size());
    EXPECT_EQ(sink.text, content.substr(0, sink.text.size()));
}

INSTANTIATE_TEST_SUITE_P(Clients, SlowTransfer, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) {
                             // Becomes part of the test name, so each name must be unique and made
                             // of letters, digits or underscores.
                             return info.param.name;
                         });

#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
