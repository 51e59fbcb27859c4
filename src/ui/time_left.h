// When the time left of a stage is worth showing, and how long it is. The
// first reports of a download come while connections open and requests
// queue: a rate taken then promises hours, or minutes on a link that
// finishes in seconds. The estimate waits for a few seconds and a share of
// the work, and then divides what is left by the stage's average rate.
#pragma once

#include <cstdint>
#include <optional>

namespace orn::Updater {

class TimeLeft {
  public:
    static constexpr double kMinSeconds = 3.0;
    static constexpr uint64_t kMinPercent = 1;  // of the total

    // The stage began at `now` (seconds on a monotonic clock).
    void begin(double now) { start_ = now; }
    // Seconds left after `done` of `total` units at `now`; none while the
    // rate is not steady yet, when nothing is left, or nothing moved.
    std::optional<double> estimate(double now, uint64_t done, uint64_t total) const;
    // done per second since the stage began; 0 before any time passed.
    double average_rate(double now, uint64_t done) const;

  private:
    double start_ = 0;
};

}  // namespace orn::Updater
