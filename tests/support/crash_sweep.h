// Kills the real updater's applying copy at its Nth file-system-changing call
// (through an LD_PRELOAD shim, tests/crash/crash_shim.cpp) for many N, runs
// the updater again normally after each kill and checks the installation
// with check_consistency().
//
//   CrashSweep sweep(f, shim_path);
//   ... set up f: publish, install, the player's edits ...
//   sweep.prepare({"update"}, expectation);   // snapshot + one counted run
//   SweepResult r = sweep.run(sweep.points(full));
//
// Each point starts from a copy of the snapshot of the installation folder,
// so the fixture's servers and releases are set up once. Single-threaded;
// throws std::runtime_error when a program cannot be run at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/release_fixture.h"

namespace orn::test {

// One counted call of the uninterrupted run: its number, process and name.
struct CountedCall {
    uint64_t n = 0;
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

    // Snapshots the installation, runs `args` once uncounted-by-kill to
    // count its calls and learn the final autoupdate.cfg, and restores the
    // snapshot. The expectation's config_valid, when empty, becomes "the
    // text before or after the run". Fails the test when that run fails or
    // leaves an inconsistent installation.
    void prepare(const std::vector<std::string>& args, ConsistencyExpectation expect);

    // The points to try: every call when `full` and there are at most 3000;
    // else an even spread (300 when `full`, `short_points` otherwise) plus,
    // when `full`, every call next to a rename or fsync.
    std::vector<uint64_t> points(bool full, size_t short_points = 24) const;

    // Kills the applying copy at each point, then runs `args` again normally
    // and checks the installation.
    SweepResult run(const std::vector<uint64_t>& points);

    const std::vector<CountedCall>& calls() const { return calls_; }

  private:
    void restore() const;
    uint64_t counted() const;  // the shared count after a run
    ProgramResult run_counted(uint64_t at, const std::string& log);

    ReleaseFixture& f_;
    std::string shim_;
    std::vector<std::string> args_;
    ConsistencyExpectation expect_;
    std::vector<CountedCall> calls_;
};

}  // namespace orn::test
