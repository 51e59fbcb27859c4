// The shared parts of the fault matrix: one published pair of releases per
// number of download servers with a used installation of 1.0 (made once per
// test binary), copies of that installation for single cells, and the checks
// every cell makes. One test thread uses them.
//
//   InstalledRelease& r = InstalledRelease::shared(2);
//   CellInstallation game(r);                  // a fresh copy of 1.0
//   ProgramResult run = game.update();         // towards 2.0
//   game.expect_consistent("after the run");
//   game.expect_next_run_completes();
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {

inline constexpr const char* kBig = "base/common/data/big.bin";  // fetched alone
inline constexpr const char* kMap = "maps/common/maps/m5.map";   // fetched in bulk

// 1.0 is sample_release(); 2.0 changes a file fetched alone and one fetched
// in bulk, drops a file and adds one where the player keeps a file of their own.
ReleaseFiles release_1();
ReleaseFiles release_2();

// Published 1.0 and 2.0 on `servers` download servers (the first also serves
// the catalogue) and an installation of 1.0 with the player's own files in it.
class InstalledRelease {
  public:
    explicit InstalledRelease(int servers);
    // The one of this size, made on first use; forget_all() drops them all.
    static InstalledRelease& shared(int servers);
    static void forget_all();

    ReleaseFixture f;
};

// Sets a server's faults for its lifetime.
class FaultsInForce {
  public:
    FaultsInForce(ServerFixture& server, const std::string& rules) : server_(server) {
        server_.set_faults(rules);
    }
    ~FaultsInForce() { server_.set_faults(""); }
    FaultsInForce(const FaultsInForce&) = delete;
    FaultsInForce& operator=(const FaultsInForce&) = delete;

  private:
    ServerFixture& server_;
};

// A fresh copy of a release's installation in its own temporary folder.
class CellInstallation {
  public:
    explicit CellInstallation(const InstalledRelease& release);

    // `update`, run directly or (with a prefix such as strace's arguments)
    // through another program; `env` ("NAME=value") is added to its environment.
    ProgramResult update(const std::vector<std::string>& prefix = {}, double timeout = 60,
                         const std::vector<std::string>& env = {});
    std::vector<std::string> argv(const std::vector<std::string>& args) const;
    ProgramOptions options() const;

    // The version in autoupdate.cfg; empty when it cannot be read.
    std::string version() const;
    // The consistency checks against the installed version (1.0 or 2.0):
    // release files exact, the player's files kept, database and
    // configuration sound. Fails the test naming `when`.
    void expect_consistent(const std::string& when) const;
    // After a run that stopped part-way through installing: the same, but
    // the files may be of both versions, each as its installed row says (or
    // without a row), and the configuration names either. With
    // `stale_rows`, rows of files already deleted may remain, also where a
    // file moved in since has another size or time than its row: a
    // database that could not commit keeps them until the next run's check.
    void expect_sound(const std::string& when, bool stale_rows = false) const;
    // A normal run installs 2.0 and leaves a consistent installation with
    // nothing staged.
    void expect_next_run_completes();

    const PathString& game() const { return game_; }
    TempDir dir;

  private:
    void expect_checked(const std::string& when, bool part_way, bool stale_rows) const;
    // Relative name -> content of the files outside the updater's state.
    std::map<std::string, std::string> files_below_game() const;

    PathString game_;
};

// Exit code 1 and an error line saying why.
void expect_clear_failure(const ProgramResult& r);
// Exit code 0, or a clear failure.
void expect_complete_or_clear_failure(const ProgramResult& r);

}  // namespace orn::test
