// Clients that misbehave on purpose: requests sent by halves, connections
// kept open, control characters in paths, links planted in the store. Raw
// sockets, so every byte goes out exactly as written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server.h"
#include "support/server_fixture.h"

namespace orn::Server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One TCP connection to 127.0.0.1:port from a chosen loopback address.
class RawConnection {
  public:
    RawConnection(uint16_t port, const char* source = "127.0.0.1") {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error(std::string("can't connect from ") + source);
        }
    }

    // False when the server has closed the connection already.
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a broken connection into an error result; without it SIGPIPE would
        // end the test process. A partial send counts as a failure too.
        return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Reads until the server closes the connection (true) or the time is up
    // (false); what arrived is appended to `received`.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Clamped to 0 because a negative time would make poll() wait without limit. With a
            // time-out of 0 ms, or one already past, the loop still takes in what has arrived and
            // notices a close, but does not wait.
            const auto left = std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                       .count());
            // The end of the stream also makes the socket readable, so a close wakes poll() just
            // as data does; recv() then tells the two apart.
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) {
                return true;  // end of stream or reset
            }
            received.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads one whole response (status line, headers, Content-Length body).
    bool read_response(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            // Looks at what is already in received before reading more. A caller that reuses the
            // connection must clear it first, or the previous response is taken for the new one.
            const size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = received.find("Content-Length: ");
                // Without the header, find() gives npos, which is greater than end, and the length
                // counts as 0; the same text inside a body lies after end and is ignored as well.
                // The 16 is the length of "Content-Length: ".
                const size_t length = at < end ? std::stoul(received.substr(at + 16)) : 0;
                // The 4 is the blank line that ends the headers. With end at 100 and a length of
                // 2, the response is whole at 106 bytes.
                if (received.size() >= end + 4 + length) {
                    return true;
                }
            }
            pollfd p{fd_.get(), POLLIN, 0};
            char buf[4096];
            // Waits in steps of 50 ms, so the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&p, 1, 50) == 1) {
                const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
                // Closed before the response was whole, which callers see as a failure, just like
                // a time-out.
                if (n <= 0) {
                    return false;
                }
                received.append(buf, static_cast<size_t>(n));
            }
        }
        return false;
    }

    // Status code of the first response received, 0 when none.
    int status() const {
        // The prefix is 9 characters long, so in "HTTP/1.1 200 OK" the code is the three
        // characters from position 9.
        return received.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(received.substr(9, 3)) : 0;
    }

    // Grows over all reads on this connection. Tests clear it between requests so that status()
    // speaks of the latest response.
    std::string received;

  private:
    UniqueFd fd_;
};

// With close set, the server ends the connection after its answer, so closed_within() returns as
// soon as the response is complete instead of using up its time. Without it the connection can
// carry another request.
std::string get_request(const std::string& target, bool close = true) {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// One request on a connection of its own; the whole response, or empty when
// the connection could not be made or was dropped.
RawConnection get(uint16_t port, const std::string& target, const char* source = "127.0.0.1") {
    RawConnection c(port, source);
    // The result is not needed: if the server dropped the connection, nothing is received and
    // status() gives 0.
    c.send(get_request(target));
    c.closed_within(5s);
    return c;
}

// One limit with the load that exceeds it. The expected refusals are the connections opened beyond
// the limit that applies.
struct CapCase {
    const char* name;
    unsigned per_address;
    unsigned total;
    int opened;                  // half-sent requests from 127.0.0.1
    int refused;                 // of those, closed at once
    bool others_served_at_once;  // a client from 127.0.0.2 meanwhile
};

// GoogleTest finds this by argument type and prints the name for the parameter instead of its raw
// bytes.
void PrintTo(const CapCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(ConnectionCaps, HalfSentRequestsAreCappedAndDroppedAfterTheTimeout) {
    const CapCase& c = GetParam();
    ServerOptions o;
    o.max_connections = c.total;
    o.max_connections_per_address = c.per_address;
    // One second against sixty: a drop within the six seconds this test allows can come from the
    // request time-out, not from the idle one.
    o.request_timeout = 1;
    o.idle_timeout = 60;
    orn::test::ServerFixture server(o);
    server.put_catalogue("main", "{}");
    const uint16_t port = server.server().port();

    // Half the headers, or whole headers and part of the announced body.
    const std::string halves[] = {
        "GET /zyt/versions/main HTTP/1.1\r\nHost: test\r\n",
        "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\nobject_id[]=",
    };
    // Taken before the first connection is opened, so that start + 6s is one common limit for all
    // of them.
    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < c.opened; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        // The result is ignored because a connection over the limit may already be closed at this
        // point.
        slow.back()->send(halves[i % 2]);
    }
    // Well within the time-out: only refused connections are closed by now.
    std::this_thread::sleep_for(300ms);
    std::vector<RawConnection*> held;
    int refused = 0;
    for (auto& s : slow) {
        // With 0 ms this only asks whether the close has already arrived. A connection that is
        // merely slow is kept in held for the checks at the end.
        if (s->closed_within(0ms)) {
            ++refused;
        } else {
            held.push_back(s.get());
        }
    }
    EXPECT_EQ(refused, c.refused);

    // In the PerAddress case 4 of 16 places are taken, so a second address gets in. In the InTotal
    // case all 3 are taken and it is turned away, whatever its address.
    const RawConnection other = get(port, "/zyt/versions/main", "127.0.0.2");
    EXPECT_EQ(other.status() == 200, c.others_served_at_once) << other.received;

    // The same address is served once the slow requests have timed out.
    int status = 0;
    // The test keeps its slow connections open the whole time, so an answer of 200 here means the
    // server freed places by itself.
    while (status != 200 && Clock::now() - start < 6s) {
        status = get(port, "/zyt/versions/main").status();
        if (status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200);
    for (RawConnection* h : held) {
        // The time left may be negative if the loop above took long; closed_within() then checks
        // once without waiting.
        EXPECT_TRUE(h->closed_within(
            std::chrono::duration_cast<std::chrono::milliseconds>(start + 6s - Clock::now())));
        EXPECT_EQ(h->received, "");  // dropped, not answered
    }
}

// PerAddress: 6 opened with 4 allowed leaves 2 refused. InTotal: 5 opened with 3 allowed leaves 2
// refused, and its per-address value of 0 sets no limit of its own.
INSTANTIATE_TEST_SUITE_P(Server, ConnectionCaps,
                         ::testing::Values(CapCase{"PerAddress", 4, 16, 6, 2, true},
                                           CapCase{"InTotal", 0, 3, 5, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerTimeouts, KeptAliveConnectionWaitsForTheIdleTimeoutNotTheRequestOne) {
    // The pause below lasts 2.5 s, longer than the request time-out of 1 s in both cases. It is
    // shorter than 30 s and longer than 1 s, so the idle time-out alone decides the outcome.
    const struct {
        unsigned idle_timeout;
        bool served_after_pause;
    } cases[] = {{30, true}, {1, false}};
    for (const auto& c : cases) {
        ServerOptions o;
        o.request_timeout = 1;
        o.idle_timeout = c.idle_timeout;
        orn::test::ServerFixture server(o);
        server.put_catalogue("main", "{}");
        RawConnection conn(server.server().port());
        ASSERT_TRUE(conn.send(get_request("/zyt/versions/main", false)));
        ASSERT_TRUE(conn.read_response(5s));
        EXPECT_EQ(conn.status(), 200);

        std::this_thread::sleep_for(2500ms);
        // Otherwise read_response() would find the first answer again and report success without a
        // second one.
        conn.received.clear();
        // The result is not checked: after a close by the server, a first send can still succeed
        // locally, and the missing answer is what counts.
        conn.send(get_request("/zyt/versions/main", false));
        EXPECT_EQ(conn.read_response(5s), c.served_after_pause) << "idle " << c.idle_timeout;
        EXPECT_EQ(conn.status(), c.served_after_pause ? 200 : 0) << conn.received;
    }
}

// Splits a request into a part sent at once and a part sent slowly, so that the deadline can be
// met in the request line, the headers or the body.
struct DribbleCase {
    const char* name;
    bool kept_alive_first;  // a whole request answered first on the connection
    std::string whole;      // sent at once, then
    std::string dribbled;   // one byte every 200 ms
};

void PrintTo(const DribbleCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestDeadline : public ::testing::TestWithParam<DribbleCase> {};

// Each byte comes well within the request time-out, so only a deadline
// counted from the request's first byte ends the request.
TEST_P(RequestDeadline, ARequestDribbledByteByByteIsDroppedAtItsDeadline) {
    const DribbleCase& c = GetParam();
    // Must equal request_timeout below; the bounds at the end are computed from it.
    constexpr auto kDeadline = 1s;
    ServerOptions o;
    o.request_timeout = 1;
    o.idle_timeout = 60;
    orn::test::ServerFixture server(o);
    server.put_catalogue("main", "{}");
    const uint16_t port = server.server().port();

    RawConnection slow(port);
    if (c.kept_alive_first) {
        ASSERT_TRUE(slow.send(get_request("/zyt/versions/main", false)));
        ASSERT_TRUE(slow.read_response(5s));
        ASSERT_EQ(slow.status(), 200);
        slow.received.clear();
        // Tells apart where the deadline starts. Counted from the previous answer, it would end
        // about 700 ms after start, below the 900 ms demanded at the end.
        std::this_thread::sleep_for(300ms);
    }
    const auto start = Clock::now();
    ASSERT_TRUE(c.whole.empty() || slow.send(c.whole));
    bool closed = false;
    bool others_served = false;
    // The dribbled texts have at least 48 bytes, which is over 9 s at this pace, so the 4 s limit
    // is reached before the bytes run out.
    for (size_t i = 0; i < c.dribbled.size() && !closed && Clock::now() - start < 4s; ++i) {
        // The wait for a close also sets the pace of one byte every 200 ms. Both signs are needed,
        // since a send can succeed although the server has just closed its end.
        closed = !slow.send(c.dribbled.substr(i, 1)) || slow.closed_within(200ms);
        // After the third byte, about 0.6 s in, the slow request is still pending; a second client
        // must be served meanwhile.
        if (i == 2) {
            others_served = get(port, "/zyt/versions/main", "127.0.0.2").status() == 200;
        }
    }
    const auto lasted = Clock::now() - start;
    EXPECT_TRUE(others_served);
    ASSERT_TRUE(closed) << "still open after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()
                        << " ms";
    // Allows 0.9 s to 3 s: a little slack below for timing, more above for a server that looks at
    // its deadlines only now and then.
    EXPECT_GE(lasted, kDeadline - 100ms);
    EXPECT_LT(lasted, 2 * kDeadline + 1s);
    EXPECT_EQ(slow.received, "");  // dropped, not answered
    EXPECT_EQ(get(port, "/zyt/versions/main").status(), 200);
}

// In all four cases the request stays incomplete to the last byte, so no answer is due and an
// empty received is the right outcome. The last case runs after an answered request on the same
// connection.
INSTANTIATE_TEST_SUITE_P(
    Server, RequestDeadline,
    ::testing::Values(
        DribbleCase{"RequestLine", false, "", "GET /zyt/versions/main?" + std::string(40, 'a')},
        DribbleCase{"Headers", false, "GET /zyt/versions/main HTTP/1.1\r\nHost: test\r\n",
                    "X-Slow: " + std::string(40, 'a')},
        DribbleCase{"Body", false,
                    "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nContent-Length: 1000\r\n\r\n",
                    "object_id[]=" + std::string(40, 'a')},
        DribbleCase{"AfterAKeptAliveRequest", true, "",
                    "GET /zyt/versions/main HTTP/1.1\r\nHost: test\r\n" + std::string(40, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline ends with the request's arrival: a reply that keeps making
// progress may take longer.
TEST(RequestDeadlineReply, ASlowReplyOutlastsTheDeadline) {
    ServerOptions o;
    o.request_timeout = 1;
    orn::test::ServerFixture server(o);
    server.put_catalogue("main", "{}");
    // One byte every 200 ms and no end: the reply goes on well past the request time-out of 1 s.
    server.set_faults("drip 200 /zyt/versions/main");
    RawConnection c(server.server().port());
    ASSERT_TRUE(c.send(get_request("/zyt/versions/main")));
    // Expected to run out its time, and collects the reply for the checks below while it waits.
    EXPECT_FALSE(c.closed_within(2500ms));
    EXPECT_EQ(c.status(), 200);
    // In 2.5 s about 12 bytes can come. Eight take about 1.6 s, so having them proves that sending
    // went on after the 1 s deadline, with room for a slow machine.
    EXPECT_GE(c.received.size(), c.received.find("\r\n\r\n") + 4 + 8) << c.received;
}

// The start of a bulk request whose body is still coming: whole headers and
// `sent` body bytes.
std::string partial_bulk(uint64_t length, bool chunked, size_t sent) {
    std::string r = "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\n";
    std::string body = "object_id[]=" + std::string(sent, 'a');
    // Cuts the body to exactly the bytes asked for: 20 leaves the 12 of "object_id[]=" and 8 more.
    // It also covers a count below 12.
    body.resize(sent);
    if (chunked) {
        char size[32];
        // Chunk sizes are hexadecimal, so 900 is written as 384. The chunk is not followed by its
        // line end or the closing zero chunk, so the body stays unfinished even when all 900 bytes
        // were sent.
        std::snprintf(size, sizeof size, "%llx", static_cast<unsigned long long>(length));
        return r + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body;
    }
    return r + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

// A whole bulk request for `ids` ids that the store does not hold.
std::string whole_bulk(bool chunked, int ids) {
    std::string body;
    for (int i = 0; i < ids; ++i) {
        // The first id takes 12 + 64 = 76 bytes and each further one 77 with its "&", so 12 ids
        // make 76 + 11 * 77 = 923.
        body += (i ? "&object_id[]=" : "object_id[]=") + std::string(64, '0');
    }
    if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", body.size());
        // One chunk with the whole body, then the chunk of size 0 that ends it.
        return "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" +
               std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    }
    return "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(PendingBodies, BodiesBeingReceivedShareOneBudget) {
    // Three holders take 3 x 900 of 3000 bytes; a fourth body of 923 (12 ids)
    // does not fit, and fits once they are gone.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        ServerOptions o;
        // The three holders take 2700, which leaves 300; the fourth body needs 923. Once they are
        // gone it fits well within 3000.
        o.max_pending_bodies = 3000;
        // Long enough that no holder is timed out during the test, which would return its share
        // early.
        o.request_timeout = 30;
        orn::test::ServerFixture server(o);
        const uint16_t port = server.server().port();
        // Chunked bodies count what has come, announced ones their length.
        const size_t sent = chunked ? 900 : 20;
        std::vector<std::unique_ptr<RawConnection>> holders;
        for (int i = 0; i < 3; ++i) {
            holders.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(holders.back()->send(partial_bulk(900, chunked, sent)));
        }
        std::this_thread::sleep_for(300ms);  // until the server has taken them in

        // Comes from another address than the holders, so it does not add to the number of
        // connections counted for theirs.
        RawConnection refused(port, "127.0.0.2");
        refused.send(whole_bulk(chunked, 12));
        EXPECT_TRUE(refused.closed_within(5s));
        // Over the budget the client gets an answer, unlike the silent drop on a time-out, and the
        // connection is closed after it.
        EXPECT_EQ(refused.status(), 503) << refused.received;
        EXPECT_NE(refused.received.find("Connection: close"), std::string::npos);
        for (auto& h : holders) {
            EXPECT_FALSE(h->closed_within(0ms));  // still held, not answered
        }

        // Their shares come back when their connections end.
        holders.clear();
        int status = 0;
        // The server notices the closed connections in its own time, so the request is repeated,
        // with up to 50 tries 100 ms apart.
        for (int tries = 0; tries < 50 && status != 200; ++tries) {
            RawConnection later(port, "127.0.0.2");
            later.send(whole_bulk(chunked, 12));
            later.closed_within(5s);
            status = later.status();
            if (status != 200) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(status, 200);
    }
}

TEST(ServerFraming, LengthAndTransferEncodingTogetherAreRefused) {
    orn::test::ServerFixture server;
    server.put_catalogue("main", "{}");
    // 12 + 64 = 76 bytes, written as 4c in the chunk size.
    const std::string body = "object_id[]=" + std::string(64, '0');
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", body.size());
    const std::string chunked = std::string(hex) + "\r\n" + body + "\r\n0\r\n\r\n";
    // With both headers the end of the request is ambiguous. In the third case a length of 5 would
    // end the body after "4c", its line end and one letter, and the rest would be read as a next
    // request. So the pair is refused in either order, and for a GET too.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"chunked only",
         "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked,
         200},
        {"length, then chunked",
         "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
         400},
        {"chunked, then a short length",
         "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n" +
             chunked,
         400},
        {"a GET with both",
         "GET /zyt/versions/main HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
    };
    for (const auto& c : cases) {
        RawConnection r(server.server().port());
        r.send(c.request);
        // The accepted request leaves its connection open, so waiting for a close would use up the
        // time; the answer is read by its length instead.
        if (c.status == 200) {
            EXPECT_TRUE(r.read_response(5s)) << c.name;
        } else {
            // Closed after the answer, so nothing after it is read as a request.
            EXPECT_TRUE(r.closed_within(5s)) << c.name;
        }
        EXPECT_EQ(r.status(), c.status) << c.name << "\n" << r.received;
    }
}

TEST(ServerPaths, ControlCharactersAreRefused) {
    orn::test::ServerFixture server;
    server.put_catalogue("release", "the catalogue");
    const std::string id = server.put_object("x");
    // Objects lie in a folder named after the first two digits of their id.
    const std::string object = "/zyt/objects/" + id.substr(0, 2) + "/" + id;
    // Escapes count by the character they stand for: %00 would end a C string early, so
    // "release%00.x" could open "release". The raw 0x01 is split over two literals because a hex
    // escape takes in all hex digits that follow, here the "ea" of "ease".
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/zyt/versions/release", 200},
        {"/zyt/versions/release%00.x", 400},
        {"/zyt/versions/release%00", 400},
        {"/zyt/versions/release%0d%0aforged%20line", 400},
        {"/zyt/versions/release%1B[31m", 400},
        {"/zyt/versions/release%7f", 400},
        {object + "%00", 400},
        {"/zyt/versions/release?x=%00", 200},  // the query is not a path
        {"/zyt/versions/rel\x01"
         "ease",
         400},
    };
    for (const auto& c : cases) {
        const RawConnection r = get(server.server().port(), c.target);
        EXPECT_EQ(r.status(), c.status) << c.target << "\n" << r.received;
        // A status alone would not show it if the file were sent along with the refusal.
        if (c.status != 200) {
            EXPECT_EQ(r.received.find("the catalogue"), std::string::npos) << c.target;
        }
    }
}

TEST(ServerPaths, LinksInTheStoreAreNeverFollowed) {
    orn::test::ServerFixture server;
    orn::test::TempDir outside;
    outside.write("secret", "outside the store");
    const std::string inside = server.put_object("inside");
    // The id is the true hash of the content, so a refusal can't be put down to content that
    // doesn't match its id; the linked folder has to be the reason.
    const std::string linked = orn::test::sha256_hex("linked folder");
    outside.write("objects/" + linked, "linked folder");
    const PathString store = server.store().path();
    // Written for the sake of its folder, since symlink() creates no parent folders. The one below
    // does the same for the object folder.
    server.store().write("versions/.keep", "");
    const std::string file_link = orn::test::sha256_hex("file link");
    server.store().write("objects/" + file_link.substr(0, 2) + "/.keep", "");
    // Covers a link to a file outside, to a file inside the store, and to a whole folder. The
    // second shows that a link is refused wherever it leads. The last takes the place of an object
    // folder, so no other object here may share its first two digits: symlink() fails on a name
    // that exists.
    const struct {
        PathString target;
        std::string link;  // in the store
    } links[] = {
        {outside / "secret", "versions/leak"},
        {store + "/objects/" + inside.substr(0, 2) + "/" + inside, "versions/inside"},
        {outside / "secret", "objects/" + file_link.substr(0, 2) + "/" + file_link},
        {outside / "objects", "objects/" + linked.substr(0, 2)},
    };
    for (const auto& l : links) {
        // Stops the test at once, because without the link a 404 below would prove nothing.
        ASSERT_EQ(::symlink(l.target.c_str(), (server.store() / l.link).c_str()), 0) << l.link;
    }
    const std::string targets[] = {
        "/zyt/versions/leak",
        "/zyt/versions/inside",
        "/zyt/objects/" + file_link.substr(0, 2) + "/" + file_link,
        "/zyt/objects/" + linked.substr(0, 2) + "/" + linked,
    };
    for (const auto& t : targets) {
        const RawConnection r = get(server.server().port(), t);
        // The same answer as for a file that does not exist.
        EXPECT_EQ(r.status(), 404) << t << "\n" << r.received;
        EXPECT_EQ(r.received.find("outside the store"), std::string::npos) << t;
        EXPECT_EQ(r.received.find("linked folder"), std::string::npos) << t;
    }
    // The bulk stream leaves them out too; the real object still comes.
    RawConnection bulk(server.server().port());
    // The real object is asked for last, so its record shows that the stream goes on after the two
    // that are left out.
    const std::string body =
        "object_id[]=" + file_link + "&object_id[]=" + linked + "&object_id[]=" + inside;
    bulk.send(
        "POST /zyt/objects/ HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(bulk.closed_within(5s));
    EXPECT_EQ(bulk.status(), 200);
    // A record is recognised by BULK directly followed by its id.
    EXPECT_NE(bulk.received.find("BULK" + inside), std::string::npos);
    EXPECT_EQ(bulk.received.find("BULK" + file_link), std::string::npos);
    EXPECT_EQ(bulk.received.find("BULK" + linked), std::string::npos);
}

}  // namespace
}  // namespace orn::Server
