// Gives every request a deadline counted from its first byte: its headers
// and body must have arrived whole within the limit. An inactivity time-out
// alone lets a client that sends one byte now and then hold a connection, and
// its thread, for ever.
//
// A connection waits for its next request until the kernel has received more
// bytes on it than it had when the previous request was complete (or, where
// the kernel keeps no count, until the request line is in). From then the
// clock runs until the request has arrived whole; the reply is not covered
// (an inactivity time-out watches it).
//
// Not thread-safe: the owner serialises every call, and shuts down the
// sockets that overdue() names before the connections can be closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace orn::Server {

// Bytes the kernel has received on socket `fd`; 0 when it cannot tell.
uint64_t kernel_bytes_received(int fd);

class RequestDeadlines {
  public:
    using Clock = std::chrono::steady_clock;
    using ByteCount = std::function<uint64_t(int fd)>;
    using Key = const void*;  // one per connection

    RequestDeadlines(Clock::duration limit, ByteCount received);

    void opened(Key connection, int fd);
    void closed(Key connection);
    // The request line is in: the request is under way at the latest now.
    void request_line(Key connection, Clock::time_point now);
    // Headers and body are in; the clock stops.
    void arrived(Key connection);
    // The request is over (answered or not): waiting for the next one.
    void answered(Key connection);

    // Starts the clock of connections that have received a new request's
    // first bytes, and returns the sockets of those whose request is overdue
    // (each once).
    std::vector<int> overdue(Clock::time_point now);

  private:
    enum class Phase { waiting, receiving, arrived, overdue };
    struct Connection {
        int fd = -1;
        Phase phase = Phase::waiting;
        Clock::time_point since;
        uint64_t bytes_before = 0;  // received when the last request was in
    };

    const Clock::duration limit_;
    const ByteCount received_;
    std::unordered_map<Key, Connection> connections_;
};

}  // namespace orn::Server
