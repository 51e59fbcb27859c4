// Helpers shared by the benchmarks: a silent controller, a fast pseudo-random
// byte source, wall-clock timing and running a peer program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/controller.h"
#include "platform/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall-clock seconds of one call.
inline double time_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return seconds_since(start);
}

// Runs `command` through /bin/sh; exits the benchmark when the peer fails,
// since a figure against a failed peer means nothing. Returns its seconds.
inline double run_shell(const std::string& command) {
    uint32_t code = 0;
    const double t = time_of([&] { code = orn::run_process({"/bin/sh", "-c", command}, true); });
    if (code != 0) {
        std::fprintf(stderr, "peer failed (%u): %s\n", code, command.c_str());
        std::exit(1);
    }
    return t;
}

// The best time of a contender over several rounds, and what its pass
// produced (a digest, a byte count).
template <class Result>
struct Timing {
    double best = 1e300;
    Result result{};
    bool failed = false;
};

// One timed pass over `path`; a negative time means the pass failed.
template <class Result>
using Pass = double (*)(const std::string& path, Result* result);

// Best times of `rounds` interleaved passes: the machine's load changes over
// a run, and interleaving exposes every contender to the same changes.
template <class Result>
void measure(const std::vector<std::pair<Pass<Result>, Timing<Result>*>>& passes,
             const std::string& path, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        for (auto& [pass, timing] : passes) {
            if (timing->failed) continue;
            const double s = pass(path, &timing->result);
            if (s < 0) timing->failed = true;
            timing->best = std::min(timing->best, s);
        }
    }
}

// xorshift64*: incompressible test data without a random device.
class RandomWords {
  public:
    uint64_t next() {
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        return x_ * 0x2545f4914f6cdd1dULL;
    }
    void fill(uint64_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i) words[i] = next();
    }

  private:
    uint64_t x_ = 0x9e3779b97f4a7c15ULL;
};

// Progress and log lines are dropped; nothing is ever cancelled or retried.
class QuietController : public orn::Updater::Controller {
  public:
    bool is_cancelled() override { return false; }
    void sleep(float) override {}
    void show_progress_bar(bool) override {}
    void run_with_retry(const std::function<void()>& op) override { op(); }
    void show_info(const std::string&) override {}
    void show_error(const std::string&) override {}
    bool ask_retry(const std::string&) override { return false; }
    bool ask_update(const orn::Updater::UpdateOffer&) override { return false; }
    void show_self_updated(const std::string&, const std::string&) override {}
    bool ask_yes_no(const std::string&) override { return false; }
    bool wait_for_process(uint32_t, float) override { return true; }
    void set_progress(double, const std::string&) override {}
    void debug_output(const std::string&) override {}
};

}  // namespace bench
