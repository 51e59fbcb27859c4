// POSIX only: needs the Linux reference server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "net/transfer_pool.h"
#include "support/scripted_controller.h"
#include "support/server_fixture.h"

namespace orn::Updater {
namespace {

using test::noise;
using test::ScriptedController;

// Collects the body in memory. With `fail` set it throws before appending, so its text stays
// empty.
class StringSink : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        if (fail) throw std::runtime_error("sink failed");
        text.append(static_cast<const char*>(data), n);
    }
    std::string text;
    bool fail = false;
};

class TransferPoolTest : public ::testing::Test {
  protected:
    static Server::ServerOptions slow() {
        Server::ServerOptions o;
        // Long enough that the transfers of one round overlap on the server.
        o.latency_ms = 200;
        return o;
    }
    // The "Requesting" lines are written with log_debug, and one test looks for them.
    TransferPoolTest() { ctl.set_debug_logging(true); }

    ScriptedController ctl;
    orn::test::ServerFixture server{slow()};
};

TEST_F(TransferPoolTest, ManyTransfersRunAtOnceWithinTheLimit) {
    // Twelve transfers over four slots: each slot that finishes has to be refilled from the queue
    // for all to complete.
    constexpr size_t kLimit = 4, kCount = 12;
    std::vector<std::string> contents, urls;
    for (size_t i = 0; i < kCount; ++i) {
        // The first argument runs from 1000 to 56000 and the second differs each time, so a body
        // delivered to the wrong sink would not match.
        contents.push_back(noise(1000 + 5000 * i, static_cast<uint32_t>(i)));
        urls.push_back(server.object_url(server.put_object(contents.back())));
    }
    uint64_t total = 0;
    for (const auto& c : contents) total += c.size();
    ctl.begin_task("Downloading...", true, total, true);
    TransferPool pool(ctl, kLimit);
    EXPECT_EQ(pool.limit(), kLimit);
    // Sized once and never grown, because the pool keeps the address of each sink until its
    // transfer ends.
    std::vector<StringSink> sinks(kCount);
    // No transfer here should report -100, so one left over means that its handler was not called.
    std::vector<int> statuses(kCount, -100);
    for (size_t i = 0; i < kCount; ++i) {
        // `i` is captured by value: the handlers run after this loop has ended.
        pool.add(urls[i], sinks[i], [&, i](const TransferPool::Result& r) {
            EXPECT_FALSE(r.error);
            statuses[i] = r.status;
        });
    }
    pool.run();
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies.
        EXPECT_TRUE(sinks[i].text == contents[i]) << i;
    }
    // Progress counts the bytes of every transfer, once.
    ASSERT_FALSE(ctl.fractions.empty());
    EXPECT_DOUBLE_EQ(ctl.fractions.back(), 1.0);
    // The two checks belong together: a pool working one by one would pass the first and fail the
    // second.
    EXPECT_LE(server.server().peak_requests(), kLimit);
    EXPECT_GT(server.server().peak_requests(), 1u);
}

// Says it is full until let go, and at least the first time it is asked
// (the other transfer may end before this one's first bytes arrive); can
// fail on the first bytes it takes.
class HeldSink : public StringSink {
  public:
    bool full(uint64_t) override {
        // If the other transfer ends first, `held` is already false at the first question.
        // refusals is still 0, so full() says yes once, counts 1, and says no from then on. The
        // pause is thus exercised in either order.
        const bool refuse = held || refusals == 0;
        if (refuse) ++refusals;
        return refuse;
    }
    bool held = true;
    int refusals = 0;
};

// A sink that cannot take bytes yet pauses its own transfer: the other one
// runs to its end meanwhile, and the held one then gets every byte (or, when
// it fails on resuming, ends with its own error).
TEST_F(TransferPoolTest, AFullSinkWaitsWithoutHoldingUpTheOthers) {
    for (const bool fail_on_resume : {false, true}) {
        SCOPED_TRACE(fail_on_resume);
        const std::string held_content = noise(300000, 7), other_content = noise(200000, 8);
        const std::string held_url = server.object_url(server.put_object(held_content));
        const std::string other_url = server.object_url(server.put_object(other_content));
        // Two slots are needed: with one, the held transfer would occupy it, and the other, whose
        // handler lets it go, could never start.
        TransferPool pool(ctl, 2);
        HeldSink held;
        // Takes effect at the first write(), which comes only after the sink has stopped refusing.
        held.fail = fail_on_resume;
        StringSink other;
        std::vector<std::string> events;
        TransferPool::Result held_result;
        pool.add(held_url, held, [&](const TransferPool::Result& r) {
            events.push_back("held done");
            held_result = r;
        });
        pool.add(other_url, other, [&](const TransferPool::Result& r) {
            EXPECT_EQ(r.status, 200);
            events.push_back("other done");
            // Nothing may have reached the held sink while it said it was full.
            EXPECT_TRUE(held.text.empty());
            // Runs inside run(), from finish(); a later pass of resume_paused() finds the room and
            // continues the transfer.
            held.held = false;
        });
        pool.run();
        EXPECT_EQ(events, (std::vector<std::string>{"other done", "held done"}));
        // Proves that the sink was asked and refused, so the order of events above was not luck.
        EXPECT_GT(held.refusals, 0);
        EXPECT_TRUE(other.text == other_content);
        if (fail_on_resume) {
            EXPECT_TRUE(held_result.error);
        } else {
            EXPECT_FALSE(held_result.error);
            EXPECT_EQ(held_result.status, 200);
            EXPECT_TRUE(held.text == held_content);
        }
    }
}

TEST_F(TransferPoolTest, EachTransferEndsWithItsOwnOutcome) {
    const std::string content = noise(70000, 1);
    const std::string good = server.put_object(content);
    const std::string gz = server.put_object(noise(70000, 2), true);
    // An id of the right form that was never stored, so the server answers 404.
    const std::string missing(64, 'e');
    server.set_faults("corrupt-gzip " + gz);
    // Five transfers on three slots: the ones that fail must give their slots back, or the last
    // would never start.
    TransferPool pool(ctl, 3);

    StringSink plain, failing;
    failing.fail = true;
    StringSink gunzipped_text;
    GunzipWriter gunzip(gunzipped_text);
    // Shared by two transfers, which is fine as neither should deliver a byte; the check for empty
    // text below covers both.
    StringSink absent;
    std::map<std::string, TransferPool::Result> results;
    auto keep = [&](const std::string& what) {
        // `what` is copied because keep()'s parameter is gone when the handler runs; `results`
        // outlives the run and is taken by reference.
        return [&results, what](const TransferPool::Result& r) { results[what] = r; };
    };
    pool.add(server.object_url(good), plain, keep("plain"));
    pool.add(server.object_url(gz), gunzip, keep("corrupt gzip"));
    pool.add(server.object_url(missing), absent, keep("missing"));
    // The same object as "plain", so the sink alone accounts for the different outcome.
    pool.add(server.object_url(good), failing, keep("sink throws"));
    // Nothing is expected to listen on this loopback port, so the connection itself fails and no
    // HTTP status exists.
    pool.add("http://127.0.0.1:1/zyt/objects/", absent, keep("refused"));
    pool.run();

    // Each handler stores under its own key, so five entries mean that all five were called.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results["plain"].status, 200);
    EXPECT_TRUE(plain.text == content);
    EXPECT_EQ(results["corrupt gzip"].status, -2);
    EXPECT_EQ(results["missing"].status, 404);
    EXPECT_EQ(results["refused"].status, 503);
    ASSERT_TRUE(results["sink throws"].error);
    EXPECT_THROW(std::rethrow_exception(results["sink throws"].error), std::runtime_error);
    EXPECT_TRUE(absent.text.empty());
    EXPECT_TRUE(ctl.logged("Requesting " + server.object_url(missing)));
    EXPECT_TRUE(ctl.logged("Connection to server '127.0.0.1:1' failed"));
}

TEST_F(TransferPoolTest, HandlersMayAddTransfersAndThePoolIsReused) {
    const std::string content = noise(3000, 2);
    const std::string url = server.object_url(server.put_object(content));
    TransferPool pool(ctl, 2);
    // Holding pointers keeps each sink's address fixed while the vector grows inside the handler.
    std::vector<std::unique_ptr<StringSink>> sinks;
    int done = 0;
    // The function refers to itself by reference, and add() receives a copy that still points
    // here, so `chain` has to outlive run().
    std::function<void(const TransferPool::Result&)> chain = [&](const TransferPool::Result& r) {
        EXPECT_EQ(r.status, 200);
        // Calls 1 to 4 each queue another transfer and the fifth does not, which makes five
        // transfers and five sinks.
        if (++done < 5) {
            sinks.push_back(std::make_unique<StringSink>());
            pool.add(url, *sinks.back(), chain);
        }
    };
    sinks.push_back(std::make_unique<StringSink>());
    pool.add(url, *sinks.back(), chain);
    pool.run();
    EXPECT_EQ(done, 5);
    for (const auto& s : sinks) EXPECT_TRUE(s->text == content);

    // A second run over the same connections.
    StringSink again;
    int status = 0;
    pool.add(url, again, [&](const TransferPool::Result& r) { status = r.status; });
    pool.run();
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(again.text == content);
}

// What ends run() early: the other transfers are dropped without a call of
// their handlers, and the pool works again afterwards.
TEST_F(TransferPoolTest, AThrowingHandlerOrACancelDropsTheOthers) {
    const std::string small = server.put_object("small");
    // 4 << 20 is 4194304, far more than the 1000 bytes after which the fault is expected to hold
    // the body back.
    const std::string big = server.put_object(noise(4 << 20, 3));
    server.set_faults("stall 1000 " + big);
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case c : {Case{"handler throws", false}, Case{"cancel", true}}) {
        SCOPED_TRACE(c.what);
        // A controller of its own, so that the cancel does not reach the fixture's.
        ScriptedController own;
        // Room for all three at once, so the two large transfers need not wait in the queue for
        // the small one.
        TransferPool pool(own, 4);
        StringSink first, stalled1, stalled2;
        int others = 0;
        pool.add(server.object_url(small), first, [&](const TransferPool::Result&) {
            if (c.cancel) {
                // The handler returns normally here; run() notices the cancel at the top of its
                // next round and throws from there.
                own.cancel();
                return;
            }
            // Passes through finish() and run() unchanged, so the caller gets the handler's own
            // exception type.
            throw std::logic_error("handler failed");
        });
        pool.add(server.object_url(big), stalled1, [&](const TransferPool::Result&) { ++others; });
        pool.add(server.object_url(big), stalled2, [&](const TransferPool::Result&) { ++others; });
        if (c.cancel) {
            EXPECT_THROW(pool.run(), UserCancelled);
            EXPECT_TRUE(own.logged("HTTP transfer was cancelled by the user."));
        } else {
            EXPECT_THROW(pool.run(), std::logic_error);
        }
        EXPECT_EQ(others, 0);
        // The small body was written before its handler ran, so dropping the others does not
        // affect it.
        EXPECT_EQ(first.text, "small");
        EXPECT_LE(stalled1.text.size(), 1000u);

        // Only after the throwing handler: run() asks the controller before it does any work, and
        // in the other case that controller was cancelled.
        if (!c.cancel) {
            StringSink after;
            int status = 0;
            pool.add(server.object_url(small), after,
                     [&](const TransferPool::Result& r) { status = r.status; });
            pool.run();
            EXPECT_EQ(status, 200);
            EXPECT_EQ(after.text, "small");
        }
    }
}

}  // namespace
}  // namespace orn::Updater
