#include "request_deadlines.h"

#include <gtest/gtest.h>

#include <map>

namespace orn::Server {
namespace {

using namespace std::chrono_literals;
using Clock = RequestDeadlines::Clock;

// One connection (socket 7) whose kernel byte count the test sets.
class RequestDeadlinesTest : public ::testing::Test {
  protected:
    RequestDeadlinesTest() { deadlines.opened(kConn, 7); }

    // Sockets overdue `after` past t0.
    std::vector<int> sweep(Clock::duration after) { return deadlines.overdue(t0 + after); }

    static constexpr int kKey = 0;
    const RequestDeadlines::Key kConn = &kKey;
    const Clock::time_point t0 = Clock::now();
    uint64_t bytes = 0;
    RequestDeadlines deadlines{2s, [this](int fd) { return fd == 7 ? bytes : 0; }};
};

TEST_F(RequestDeadlinesTest, TheClockRunsFromTheFirstByteSeenUntilTheRequestIsIn) {
    EXPECT_TRUE(sweep(0s).empty());
    EXPECT_TRUE(sweep(100s).empty());  // no byte yet: the idle time-out's business
    bytes = 1;
    EXPECT_TRUE(sweep(101s).empty());  // first seen now
    EXPECT_TRUE(sweep(102s).empty());  // still coming, however many bytes
    bytes = 500;
    EXPECT_EQ(sweep(103s), std::vector<int>{7});
    EXPECT_TRUE(sweep(104s).empty());  // reported once
}

TEST_F(RequestDeadlinesTest, ArrivalStopsTheClockAndTheNextRequestStartsItAgain) {
    bytes = 100;
    sweep(0s);
    deadlines.arrived(kConn);
    EXPECT_TRUE(sweep(10s).empty());  // the reply is not covered
    deadlines.answered(kConn);
    EXPECT_TRUE(sweep(20s).empty());  // kept alive, nothing new
    bytes = 101;
    EXPECT_TRUE(sweep(21s).empty());
    EXPECT_EQ(sweep(23s), std::vector<int>{7});
}

TEST_F(RequestDeadlinesTest, WithoutAByteCountTheRequestLineStartsTheClock) {
    RequestDeadlines blind(2s, [](int) { return uint64_t{0}; });
    blind.opened(kConn, 7);
    EXPECT_TRUE(blind.overdue(t0 + 100s).empty());
    blind.request_line(kConn, t0 + 100s);
    EXPECT_TRUE(blind.overdue(t0 + 101s).empty());
    EXPECT_EQ(blind.overdue(t0 + 102s), std::vector<int>{7});
}

TEST_F(RequestDeadlinesTest, AClosedConnectionIsForgotten) {
    bytes = 1;
    sweep(0s);
    deadlines.closed(kConn);
    EXPECT_TRUE(sweep(10s).empty());
}

}  // namespace
}  // namespace orn::Server
