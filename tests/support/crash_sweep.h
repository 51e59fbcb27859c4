// Kills the real updater's applying copy at its Nth file-system-changing call
// (through an LD_PRELOAD shim, tests/crash/crash_shim.cpp) for many N, runs
// the updater again normally after each kill and checks the installation
// with check_consistency().
//
//   CrashSweep sweep(f, shim_path);
//   ... set up f: publish, install, the player's edits ...
//   sweep.prepare(f.argv({"update"}), expectation);  // snapshot + a counted run
//   SweepResult r = sweep.run(sweep.points(full));
//
// Each point starts from a copy of the snapshot of the installation folder,
// so the fixture's servers and releases are set up once. After every run
// the sweep waits until each applying copy has ended (chains of updaters do
// not wait for each other). Single-threaded; a program that cannot be run at
// all fails the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/release_fixture.h"

namespace orn::test {

// One counted call of a run: its number, thread (the id strace shows) and name.
struct CountedCall {
    uint64_t n = 0;
    int tid = 0;
    std::string call;
    std::string detail;
};

struct SweepFault {
    uint64_t point = 0;
    std::string call;  // the call the copy was killed on, from the counted run
    std::vector<std::string> problems;
};

struct SweepResult {
    uint64_t calls = 0;  // counted calls of the uninterrupted run
    size_t tried = 0;
    size_t killed = 0;  // points the applying copy reached and died on
    size_t consistent = 0;
    std::vector<SweepFault> faults;
    // "point 12 (rename data/x): missing file ...", one fault a line.
    std::string describe() const;
};

class CrashSweep {
  public:
    CrashSweep(ReleaseFixture& fixture, std::string shim_path);

    // Runs that end before their chain does: true once the chain is done.
    void set_settled(std::function<bool()> settled) { settled_ = std::move(settled); }
    // A next run that fails is still fine when this accepts its outcome
    // (the killed run had already done all there was to do).
    void set_next_run_accepted(std::function<bool(const ProgramResult&)> accepted) {
        next_run_accepted_ = std::move(accepted);
    }
    // Clears state outside the installation folder before every run (e.g.
    // what a run leaves in the temporary folder).
    void set_reset(std::function<void()> reset) { reset_ = std::move(reset); }

    // Snapshots the installation, runs `argv` once to count its calls and
    // learn the final autoupdate.cfg, and restores the snapshot. The
    // expectation's config_valid, when empty, becomes "the text before or
    // after the run". Fails the test when that run fails or leaves an
    // inconsistent installation.
    void prepare(const std::vector<std::string>& argv, ConsistencyExpectation expect);

    // The counted calls of one more uninterrupted run from the snapshot,
    // started through `wrapper` (e.g. strace and its options); the snapshot
    // is restored afterwards.
    std::vector<CountedCall> count_calls(const std::vector<std::string>& wrapper);

    // The points to try: every call when `full` and there are at most 3000;
    // else an even spread (300 when `full`, `short_points` otherwise) plus,
    // when `full`, every call next to a rename or fsync.
    std::vector<uint64_t> points(bool full, size_t short_points) const;

    // Kills the applying copy at each point, then runs the same command
    // again normally and checks the installation.
    SweepResult run(const std::vector<uint64_t>& points);

    const std::vector<CountedCall>& calls() const { return calls_; }

  private:
    void restore() const;
    uint64_t counted() const;  // the shared count after a run
    ProgramResult run_counted(uint64_t at, const std::string& log,
                              const std::vector<std::string>& wrapper = {});
    bool all_ended() const;  // every applying copy of the last run
    // Waits until every applying copy started since the last run has ended
    // and the chain has settled; false after a minute.
    bool wait_for_end() const;

    ReleaseFixture& f_;
    std::string shim_;
    std::vector<std::string> argv_;
    std::function<bool()> settled_;
    std::function<bool(const ProgramResult&)> next_run_accepted_;
    std::function<void()> reset_;
    ConsistencyExpectation expect_;
    std::vector<CountedCall> calls_;
};

}  // namespace orn::test
