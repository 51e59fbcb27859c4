/*
 * Keeps a small state machine per connection: waiting, receiving, arrived, then waiting again. The
 * connection callbacks move it along, while overdue() is polled and is the only place where a
 * grown byte count starts a clock. Once overdue, a connection stays so until it is closed or
 * opened afresh.
 */
#include "request_deadlines.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <utility>

namespace orn::Server {

uint64_t kernel_bytes_received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    constexpr socklen_t needed =
        offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    // The kernel shortens length to what it filled in, so a length ending before this field means
    // the count was never written.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < needed) {
        return 0;  // an older kernel: the request line starts the clock
    }
    return info.tcpi_bytes_received;
}

RequestDeadlines::RequestDeadlines(Clock::duration limit, ByteCount received)
    : limit_(limit), received_(std::move(received)) {}

void RequestDeadlines::opened(Key connection, int fd) {
    Connection c;
    c.fd = fd;
    connections_[connection] = c;
}

void RequestDeadlines::closed(Key connection) {
    connections_.erase(connection);
}

void RequestDeadlines::request_line(Key connection, Clock::time_point now) {
    const auto it = connections_.find(connection);
    // If a sweep has already started the clock, its earlier start time stands.
    if (it != connections_.end() && it->second.phase == Phase::waiting) {
        it->second.phase = Phase::receiving;
        it->second.since = now;
    }
}

void RequestDeadlines::arrived(Key connection) {
    const auto it = connections_.find(connection);
    if (it != connections_.end() && it->second.phase != Phase::overdue) {
        it->second.phase = Phase::arrived;
        // A pipelined next request may be in this count already; its clock
        // then starts with its next byte.
        it->second.bytes_before = received_(it->second.fd);
    }
}

void RequestDeadlines::answered(Key connection) {
    const auto it = connections_.find(connection);
    // Going back to waiting here could get the same socket reported twice.
    if (it != connections_.end() && it->second.phase != Phase::overdue) {
        it->second.phase = Phase::waiting;
    }
}

std::vector<int> RequestDeadlines::overdue(Clock::time_point now) {
    std::vector<int> fds;
    for (auto& [key, c] : connections_) {
        // The clock starts when a call notices the byte. With a 2 s limit, a byte first noticed at
        // 21 s makes the request overdue at 23 s.
        if (c.phase == Phase::waiting && received_(c.fd) > c.bytes_before) {
            c.phase = Phase::receiving;
            c.since = now;
        }
        if (c.phase == Phase::receiving && now - c.since >= limit_) {
            c.phase = Phase::overdue;
            fds.push_back(c.fd);
        }
    }
    return fds;
}

}  // namespace orn::Server
