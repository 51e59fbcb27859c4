#include "ui/time_left.h"

namespace orn::Updater {

double TimeLeft::average_rate(double now, uint64_t done) const {
    const double elapsed = now - start_;
    return elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
}

std::optional<double> TimeLeft::estimate(double now, uint64_t done, uint64_t total) const {
    if (total == 0 || done >= total || done == 0) return std::nullopt;
    if (now - start_ < kMinSeconds) return std::nullopt;
    // In whole units: a bound at exactly 1% is not lost to rounding.
    if (done * 100 < total * kMinPercent) return std::nullopt;
    const double rate = average_rate(now, done);
    if (!(rate > 0)) return std::nullopt;
    return static_cast<double>(total - done) / rate;
}

}  // namespace orn::Updater
