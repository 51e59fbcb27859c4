/*
 * Runs one updater command under a preloaded shim, first to number its calls, then once per chosen
 * number to kill it there and judge what the next normal run makes of the folder. prepare() has to
 * come first: it fills the snapshot, the argument list, the expectation and the counted calls that
 * points() and run() read. A counted run is steered by environment variables and reports back
 * through the counter, log and pid files in the fixture's folder. Since copies may outlive the
 * program that was started, results are read only after polling those pids and settled_.
 */
#include "support/crash_sweep.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "support/eventually.h"

namespace orn::test {

namespace fs = std::filesystem;

namespace {

const char* const kSnapshot = "crash.snapshot";
const char* const kCounter = "crash.counter";
const char* const kLog = "crash.log";
const char* const kPids = "crash.pids";

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  " + line + "\n";
    return out;
}

// A line "12 4711 rename data/x" becomes n 12, tid 4711, call "rename" and detail "data/x". The
// detail is the rest of the line, so it may hold spaces or be empty.
std::vector<CountedCall> parse_log(const std::string& text) {
    std::vector<CountedCall> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CountedCall c;
        fields >> c.n >> c.tid >> c.call;
        std::getline(fields, c.detail);
        if (!c.detail.empty() && c.detail[0] == ' ') c.detail.erase(0, 1);
        calls.push_back(c);
    }
    // run() looks up call n as calls_[n - 1], which needs the list in the order of the numbers,
    // whatever order the lines were written in.
    std::sort(calls.begin(), calls.end(),
              [](const CountedCall& a, const CountedCall& b) { return a.n < b.n; });
    return calls;
}

// A process that is gone or a zombie no longer changes anything.
bool ended(int pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        // The process can vanish between the signal test and this read.
        return true;
    }
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // one is searched. The state letter follows after one space: "4711 (a) b) Z 1" gives Z.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

}  // namespace

std::string SweepResult::describe() const {
    std::string out;
    for (const auto& fault : faults) {
        out += "point " + std::to_string(fault.point) + " (" + fault.call + "):\n";
        out += join(fault.problems);
    }
    return out;
}

CrashSweep::CrashSweep(ReleaseFixture& fixture, std::string shim_path)
    : f_(fixture), shim_(std::move(shim_path)) {}

void CrashSweep::restore() const {
    if (reset_) reset_();
    const fs::path game(f_.game());
    // Copying over the old folder would keep files that the last run added, so it is emptied
    // first.
    fs::remove_all(game);
    fs::copy(f_.dir / kSnapshot, game,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

uint64_t CrashSweep::counted() const {
    const std::string bytes = f_.dir.read(kCounter);
    uint64_t n = 0;
    // A file shorter than eight bytes counts as 0; otherwise the bytes are taken in the machine's
    // own order.
    if (bytes.size() >= sizeof n) std::memcpy(&n, bytes.data(), sizeof n);
    return n;
}

ProgramResult CrashSweep::run_counted(uint64_t at, const std::string& log,
                                      const std::vector<std::string>& wrapper) {
    // Counter and pid list start afresh for each run; a count left from the last one would shift
    // every call number.
    f_.dir.write(kCounter, std::string(8, '\0'));
    f_.dir.write(kPids, "");
    ProgramOptions options = f_.options();
    options.timeout_seconds = 60;
    options.env.push_back("LD_PRELOAD=" + shim_);
    options.env.push_back("ZYT_CRASH_COUNTER=" + (f_.dir / kCounter));
    // Calls are numbered from 1, so 0 asks for a run that is counted but not killed.
    options.env.push_back("ZYT_CRASH_AT=" + std::to_string(at));
    options.env.push_back("ZYT_CRASH_LOG=" + log);
    options.env.push_back("ZYT_CRASH_PIDS=" + (f_.dir / kPids));
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), argv_.begin(), argv_.end());
    return run_program(argv, options);
}

// Reads the list anew at each poll, because a chain can add copies meanwhile. Between two copies
// all listed pids may be gone, which is why wait_for_end() asks settled_ too.
bool CrashSweep::all_ended() const {
    std::istringstream pids(f_.dir.read(kPids));
    for (int pid = 0; pids >> pid;)
        if (!ended(pid)) return false;
    return true;
}

bool CrashSweep::wait_for_end() const {
    return eventually([&] { return all_ended() && (!settled_ || settled_()); }, 60);
}

// Needs the folder in its snapshot state, as prepare() and an earlier count_calls() leave it;
// run() ends without restoring. The EXPECT checks do not return, so the restore below happens even
// after a failed run.
std::vector<CountedCall> CrashSweep::count_calls(const std::vector<std::string>& wrapper) {
    fs::remove(f_.dir / kLog);
    const ProgramResult r = run_counted(0, f_.dir / kLog, wrapper);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(wait_for_end()) << "the run did not end";
    std::vector<CountedCall> calls = parse_log(f_.dir.exists(kLog) ? f_.dir.read(kLog) : "");
    restore();
    return calls;
}

// The ASSERT macros leave only this method, so a caller that must not go on has to ask gtest for a
// fatal failure. In that case the folder also stays as the run left it.
void CrashSweep::prepare(const std::vector<std::string>& argv, ConsistencyExpectation expect) {
    argv_ = argv;
    expect_ = std::move(expect);
    const fs::path snapshot(f_.dir / kSnapshot);
    fs::remove_all(snapshot);
    fs::copy(f_.game(), snapshot, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (reset_) reset_();
    const std::string before = f_.game_has("autoupdate.cfg") ? f_.read_game("autoupdate.cfg") : "";

    // With the old log gone, a run that logs nothing yields an empty list and not the calls of an
    // earlier run.
    fs::remove(f_.dir / kLog);
    const ProgramResult r = run_counted(0, f_.dir / kLog);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(wait_for_end()) << "the run did not end: " << r.output;
    calls_ = parse_log(f_.dir.exists(kLog) ? f_.dir.read(kLog) : "");
    ASSERT_FALSE(calls_.empty()) << "the shim counted nothing: is it loaded?";
    if (!expect_.config_valid)
        expect_.config_valid = config_one_of({before, f_.read_game("autoupdate.cfg")});
    const std::vector<std::string> problems = check_consistency(f_.game(), expect_);
    ASSERT_TRUE(problems.empty()) << "the uninterrupted run:\n" << join(problems);
    restore();
}

std::vector<uint64_t> CrashSweep::points(bool full, size_t short_points) const {
    const uint64_t total = calls_.size();
    std::set<uint64_t> out;
    if (full && total <= 3000) {
        for (uint64_t n = 1; n <= total; ++n) out.insert(n);
        return {out.begin(), out.end()};
    }
    const uint64_t spread = std::min<uint64_t>(total, full ? 300 : short_points);
    // The first and last call are both included: 5 points over 1000 calls give 1, 250, 500, 750
    // and 1000. A spread of 1 gives point 1 and avoids dividing by zero.
    for (uint64_t i = 0; i < spread; ++i)
        out.insert(1 + (spread > 1 ? i * (total - 1) / (spread - 1) : 0));
    if (full) {
        for (const auto& c : calls_) {
            if (c.call.find("rename") == std::string::npos &&
                c.call.find("sync") == std::string::npos)
                continue;
            // A rename numbered 12 adds 11, 12 and 13, cut off at 1 and at the total. The set
            // drops points the spread already holds.
            for (uint64_t n = c.n > 1 ? c.n - 1 : 1; n <= std::min(total, c.n + 1); ++n)
                out.insert(n);
        }
    }
    return {out.begin(), out.end()};
}

SweepResult CrashSweep::run(const std::vector<uint64_t>& points) {
    SweepResult result;
    result.calls = calls_.size();
    for (uint64_t n : points) {
        restore();
        // The exit code is not looked at, since a run that was killed is expected to fail.
        run_counted(n, "");
        std::vector<std::string> problems;
        // The kill ends the chain, or it finished before reaching n.
        if (!eventually([&] { return all_ended() && (counted() >= n || !settled_ || settled_()); },
                        60))
            problems.push_back("the killed run did not end");
        // The count passes n only when the copy reached the call and died on it.
        if (counted() >= n) ++result.killed;
        // Fresh options carry none of the shim's variables, so this run is neither counted nor
        // killed.
        ProgramOptions options = f_.options();
        options.timeout_seconds = 60;
        const ProgramResult again = run_program(argv_, options);
        if (again.exit_code != 0 && !(next_run_accepted_ && next_run_accepted_(again)))
            problems.push_back("the next run failed with " + std::to_string(again.exit_code) +
                               ": " + again.output);
        // The pid file still lists the killed run's copies, so for this run's chain it is settled_
        // that tells the end.
        if (!wait_for_end()) problems.push_back("the next run did not settle");
        for (auto& p : check_consistency(f_.game(), expect_)) problems.push_back(std::move(p));
        ++result.tried;
        if (problems.empty()) {
            ++result.consistent;
            continue;
        }
        // The name comes from the counted run; with several threads, the killed run may have had
        // another call at that number.
        const std::string call =
            n >= 1 && n <= calls_.size() ? calls_[n - 1].call + " " + calls_[n - 1].detail : "?";
        result.faults.push_back({n, call, problems});
    }
    return result;
}

}  // namespace orn::test
