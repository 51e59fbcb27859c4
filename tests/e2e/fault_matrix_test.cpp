// The fault matrix: the real ZYT_updater updates a used installation of 1.0
// to 2.0 while a real zyt_server, the disk or another process misbehaves.
// Every cell runs in a fresh copy of the installation and must end complete,
// or with exit code 1 and an error saying why; either way nothing of the
// player's may be lost, and one normal run afterwards must complete. The
// installation is checked for consistency after both runs.
#include "support/fault_matrix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orn::test {
namespace {

// What a run with the fault in force must do.
enum class Outcome {
    completes,  // exit code 0 and 2.0 installed
    fails,      // exit code 1 with an error, the installation left at 1.0
};

// Where a server fault hits.
enum class Target { catalogue, zipdb, object, bulk };

struct ServerCell {
    Target target;
    const char* fault;  // a fault rule; "{T}" is the target, "{map}" a bulk object
    const char* name;
    int servers;  // 1, or 2 where the second one is healthy
    Outcome outcome;
    bool stalls = false;  // the faulty run meets the slow-transfer defence in 2 s
};

const char* target_name(Target t) {
    switch (t) {
        case Target::catalogue:
            return "Catalogue";
        case Target::zipdb:
            return "Zipdb";
        case Target::object:
            return "Object";
        case Target::bulk:
            return "Bulk";
    }
    return "";
}

// The rule's target text for this release.
std::string target_rule(const InstalledRelease& r, Target t) {
    switch (t) {
        case Target::catalogue:
            return "/zyt/versions/";
        case Target::zipdb:
            return r.f.zipdb_id("2.0");
        case Target::object:
            return id_of(release_2().at(kBig));
        case Target::bulk:
            return "bulk";
    }
    return "";
}

// The faults every target can meet.
struct Fault {
    const char* name;
    const char* rule;
    bool stalls = false;
};
constexpr Fault kEveryTarget[] = {
    {"NotFound", "status 404 {T}"},
    {"Unavailable", "status 503 {T}"},
    {"ConnectionReset", "cut 100 {T}"},
    {"TruncatedBody", "truncate 100 {T}"},
    {"CorruptGzip", "corrupt-gzip {T}"},
    {"WrongContent", "wrong-content {T}"},
    // The body stops after 100 bytes and the connection stays open.
    {"StalledBody", "stall 100 {T}", true},
};
// Faults of bulk streams only.
constexpr Fault kBulkOnly[] = {
    {"AllOmitted", "bulk-omit bulk"},
    {"OneOmitted", "bulk-omit {map}"},
    {"Reordered", "bulk-reverse"},
};
// Faults of one object, in bulk and alone: one server cannot give it.
constexpr Fault kOneBulkObject[] = {
    {"OneCorrupt", "corrupt-gzip {map}"},
    {"OneWrong", "wrong-content {map}"},
};

std::vector<ServerCell> server_cells() {
    std::vector<ServerCell> cells;
    for (Target t : {Target::catalogue, Target::zipdb, Target::object, Target::bulk}) {
        for (const Fault& f : kEveryTarget) {
            // Bulk requests that fail as a whole are asked again one object
            // at a time, and the catalogue has no second server here.
            const bool recovers = t == Target::bulk;
            cells.push_back(
                {t, f.rule, f.name, 1, recovers ? Outcome::completes : Outcome::fails, f.stalls});
            cells.push_back({t, f.rule, f.name, 2,
                             t == Target::catalogue ? Outcome::fails : Outcome::completes,
                             f.stalls});
        }
    }
    for (const Fault& f : kBulkOnly) {
        for (int servers : {1, 2})
            cells.push_back({Target::bulk, f.rule, f.name, servers, Outcome::completes});
    }
    for (const Fault& f : kOneBulkObject) {
        cells.push_back({Target::bulk, f.rule, f.name, 1, Outcome::fails});
        cells.push_back({Target::bulk, f.rule, f.name, 2, Outcome::completes});
    }
    return cells;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class E2eServerFaultMatrix : public ::testing::TestWithParam<ServerCell> {
  protected:
    static void TearDownTestSuite() { InstalledRelease::forget_all(); }
};

// Whether the faulty first server was asked for the target; with two
// servers in random order, the healthy one may have served everything.
bool met(const InstalledRelease& r, Target t, const std::string& target) {
    const Fetched fetched = r.f.fetched(0);
    switch (t) {
        case Target::catalogue:
            return fetched.catalogue_requests > 0;
        case Target::bulk:
            return !fetched.bulk.empty();
        default:
            return std::find(fetched.single.begin(), fetched.single.end(), target) !=
                   fetched.single.end();
    }
}

TEST_P(E2eServerFaultMatrix, EndsCleanlyLosesNothingAndTheNextRunCompletes) {
    const ServerCell& cell = GetParam();
    InstalledRelease& release = InstalledRelease::shared(cell.servers);
    const std::string target = target_rule(release, cell.target);
    std::string rule = replace_all(cell.fault, "{T}", target);
    rule = replace_all(rule, "{map}", id_of(release_2().at(kMap)));
    // Runs that never asked the faulty server are plain updates: only the
    // last run is checked. Each run picks the faulty server first with even
    // odds, so 24 attempts all missing it happen once in 16 million.
    std::unique_ptr<CellInstallation> game;
    ProgramResult r;
    bool faulty_met = false;
    for (int attempt = 0; attempt < 24 && !faulty_met; ++attempt) {
        game = std::make_unique<CellInstallation>(release);
        FaultsInForce faults(release.f.server(0), rule);
        release.f.forget_requests();
        // The default window of the slow-transfer defence is half a minute.
        r = cell.stalls ? game->update({}, 60, {"ZYT_NET_SLOW_WINDOW=2"}) : game->update();
        faulty_met = met(release, cell.target, target);
    }
    if (cell.outcome == Outcome::completes) {
        EXPECT_EQ(r.exit_code, 0) << rule << "\n" << r.output;
        EXPECT_EQ(game->version(), "2.0");
    } else {
        expect_clear_failure(r);
        EXPECT_EQ(game->version(), "1.0");
    }
    game->expect_consistent("after the faulty run");
    game->expect_next_run_completes();
    EXPECT_TRUE(faulty_met) << "the faulty server was never asked";
}

std::string cell_name(const ::testing::TestParamInfo<ServerCell>& info) {
    return std::string(target_name(info.param.target)) + info.param.name +
           (info.param.servers == 1 ? "OneServer" : "SecondHealthy");
}

INSTANTIATE_TEST_SUITE_P(Server, E2eServerFaultMatrix, ::testing::ValuesIn(server_cells()),
                         cell_name);

// Disk faults, injected into the applying copy's writes by strace: from the
// Nth call on (a disk that fills up) or at the Nth only (one failing
// sector). strace counts each system call of each process apart: `write`
// stages the downloads, the log and the configuration, `pwrite64` is the
// database. The counts, taken from a trace of a normal update of these
// releases, place the fault in the phase the name gives.
struct DiskCell {
    const char* name;
    const char* call;   // write or pwrite64
    const char* error;  // ENOSPC or EIO
    int nth;
    bool from_then_on;
    // Files deleted before the database failed to commit their rows' removal:
    // the rows remain until the next run's check finds the files missing.
    bool stale_rows = false;
};

constexpr DiskCell kDiskCells[] = {
    {"FullAtTheVersionInfo", "write", "ENOSPC", 8, true},
    {"FullWhileStagingBulk", "write", "ENOSPC", 30, true},
    {"FullWhileStagingAlone", "write", "ENOSPC", 40, true},
    {"FullAtTheConfiguration", "write", "ENOSPC", 74, true},
    {"DatabaseFullAtOpening", "pwrite64", "ENOSPC", 5, true},
    {"DatabaseFullWhileStaging", "pwrite64", "ENOSPC", 40, true},
    {"DatabaseFullWhileRemoving", "pwrite64", "ENOSPC", 70, true, true},
    {"DatabaseFullWhileInstalling", "pwrite64", "ENOSPC", 90, true},
    {"DatabaseFullAfterInstalling", "pwrite64", "ENOSPC", 110, true},
    {"DatabaseFullAtCleanUp", "pwrite64", "ENOSPC", 150, true},
    {"IoErrorWhileStaging", "write", "EIO", 40, false},
    {"IoErrorAtTheConfiguration", "write", "EIO", 74, false},
    {"DatabaseIoErrorWhileInstalling", "pwrite64", "EIO", 90, false},
    {"DatabaseIoErrorAtCleanUp", "pwrite64", "EIO", 150, false},
};

// strace's full path (programs are started without a search); empty when
// it is not installed.
std::string strace_path() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/strace";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

class E2eDiskFaultMatrix : public ::testing::TestWithParam<DiskCell> {
  protected:
    static void TearDownTestSuite() { InstalledRelease::forget_all(); }
};

TEST_P(E2eDiskFaultMatrix, EndsCleanlyLosesNothingAndTheNextRunCompletes) {
    const std::string strace = strace_path();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed: no way to inject write errors";
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker stops threads with ptrace at exit, which fails under
    // strace and kills the run; the plain build runs these cells.
    GTEST_SKIP() << "the leak checker cannot run under strace";
#endif
    const DiskCell& cell = GetParam();
    CellInstallation game(InstalledRelease::shared(1));
    const std::string when = std::to_string(cell.nth) + (cell.from_then_on ? "+" : "");
    // The trace of that one call shows the fault was injected: the run made
    // N calls.
    const std::string trace = game.dir / "strace.txt";
    const ProgramResult r = game.update(
        {strace, "-f", "-qq", "-o", trace, "-e", std::string("trace=") + cell.call,
         std::string("--inject=") + cell.call + ":error=" + cell.error + ":when=" + when});
    EXPECT_EQ(r.output.find("strace:"), std::string::npos) << "strace failed:\n" << r.output;
    EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos)
        << "the run made fewer than " << cell.nth << " " << cell.call << " calls";
    // A disk that refuses every write may leave no room for the message.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.output;
    game.expect_sound("after the failing writes", cell.stale_rows);
    game.expect_next_run_completes();
}

INSTANTIATE_TEST_SUITE_P(Disk, E2eDiskFaultMatrix, ::testing::ValuesIn(kDiskCells),
                         [](const ::testing::TestParamInfo<DiskCell>& info) {
                             return info.param.name;
                         });

// Makes a file or folder immutable (root, whom permissions do not stop) or,
// for other users, the folder (a file's folder) read-only, until destroyed.
// `ok` tells whether that holds.
class Unchangeable {
  public:
    explicit Unchangeable(const std::string& path) {
        namespace fs = std::filesystem;
        folder_ = fs::is_directory(path) ? path : fs::path(path).parent_path().string();
        target_ = ::geteuid() == 0 ? path : folder_;
        const bool done = shell(::geteuid() == 0 ? "chattr +i" : "chmod a-w");
        // Without the lock, writing the immutable file or a new file in the
        // read-only folder works.
        const bool file = target_ != folder_;
        const std::string probe = file ? path : folder_ + "/.probe";
        std::ofstream out(probe, std::ios::app);
        ok = done && !out.good();
        out.close();
        if (!file) fs::remove(probe);
    }
    ~Unchangeable() {
        if (!shell(::geteuid() == 0 ? "chattr -i" : "chmod u+w"))
            ADD_FAILURE() << "cannot unlock " << target_;
    }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

    bool ok = false;

  private:
    bool shell(const std::string& command) const {
        return std::system((command + " '" + target_ + "' 2>/dev/null").c_str()) == 0;
    }
    std::string folder_, target_;
};

struct LockedCell {
    const char* name;
    const char* path;  // in the installation; "" for the installation folder itself
};

constexpr LockedCell kLockedCells[] = {
    {"ReadOnlyInstallation", ""},
    {"ObsoleteFileCannotBeDeleted", "data/drop.txt"},
    {"ChangedFileCannotBeReplaced", "data/big.bin"},
};

class E2eLockedFileMatrix : public ::testing::TestWithParam<LockedCell> {
  protected:
    static void TearDownTestSuite() { InstalledRelease::forget_all(); }
};

TEST_P(E2eLockedFileMatrix, EndsCleanlyLosesNothingAndTheNextRunCompletes) {
    CellInstallation game(InstalledRelease::shared(1));
    const std::string rel = GetParam().path;
    {
        Unchangeable lock(rel.empty() ? game.game() : game.game() + "/" + rel);
        if (!lock.ok) GTEST_SKIP() << "this machine lets the test user change anything";
        const ProgramResult r = game.update();
        // Asked to retry with no one to answer, the run is cancelled (2).
        if (r.exit_code == 2)
            EXPECT_NE(r.output.find("Error: "), std::string::npos) << r.output;
        else
            expect_clear_failure(r);
    }
    game.expect_sound("after the run that could not change a file");
    game.expect_next_run_completes();
}

INSTANTIATE_TEST_SUITE_P(Files, E2eLockedFileMatrix, ::testing::ValuesIn(kLockedCells),
                         [](const ::testing::TestParamInfo<LockedCell>& info) {
                             return info.param.name;
                         });

// The pid of a process whose parent is `parent`, once there is one; 0 when
// none appears within `seconds`.
pid_t child_of(pid_t parent, double seconds) {
    namespace fs = std::filesystem;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...: the fields after the last ')'.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
                ppid == parent && state != 'Z')
                return static_cast<pid_t>(std::stol(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Whether `pid` runs (and is no zombie).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(E2eProcessFaultMatrix, LauncherKilledWhileTheApplyingCopyRuns) {
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        CellInstallation game(InstalledRelease::shared(1));
        Program launcher(game.argv({"update"}), game.options());
        const pid_t apply = child_of(launcher.pid(), 30);
        ASSERT_NE(apply, 0) << "no applying copy was started";
        // Held while its launcher dies: a small update is over in a fraction
        // of a second, often before a kill could land.
        kill(apply, SIGSTOP);
        kill(launcher.pid(), SIGKILL);
        for (int i = 0; i < 6000 && running(launcher.pid()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        caught = running(apply);
        // Let go before waiting: the launcher's output pipe stays open in the
        // applying copy until it ends.
        kill(apply, SIGCONT);
        launcher.wait();
        for (int i = 0; i < 6000 && running(apply); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(running(apply)) << "the applying copy did not end";
        // The applying copy goes on alone and finishes.
        EXPECT_EQ(game.version(), "2.0");
        game.expect_consistent("after the launcher was killed");
        game.expect_next_run_completes();
    }
    EXPECT_TRUE(caught) << "the applying copy always ended before the launcher was killed";
    InstalledRelease::forget_all();
}

TEST(E2eProcessFaultMatrix, TwoUpdatersAtOnceBothEndAndLeaveAConsistentInstallation) {
    CellInstallation game(InstalledRelease::shared(1));
    Program first(game.argv({"update"}), game.options());
    Program second(game.argv({"update"}), game.options());
    const ProgramResult a = first.wait();
    const ProgramResult b = second.wait();
    // Each may meet the other's write lock on the database, so both may end
    // with "database is locked"; neither may end any other way.
    expect_complete_or_clear_failure(a);
    expect_complete_or_clear_failure(b);
    game.expect_sound("after two updaters at once");
    game.expect_next_run_completes();
    InstalledRelease::forget_all();
}

}  // namespace
}  // namespace orn::test
