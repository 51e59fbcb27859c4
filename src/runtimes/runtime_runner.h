// The runtime installers shipped as ordinary files of the installation (the
// Windows runtime packages and the DirectX setup). At the end of every update
// and repair each listed installer whose file changed since it last ran is
// started, elevated and silent, and waited for; its exit code is judged by
// its parameter text (setup_params.h) and the file hash it ran for is kept in
// the setup table, so the same file never runs twice unless a repair forces
// it or its parameters change.
//
// Only installers of the runner's own list run, and only when they are
// installed files (hash from installed) standing as plain files inside the
// base directory: a symbolic link on the way or at the name is refused, so
// neither a server's file list nor a planted link can choose what is run.
//
// Engine thread only; installers run one at a time, without a time limit.
#pragma once

#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/install_db.h"
#include "install/base_tree.h"
#include "runtimes/runtime_step.h"

namespace orn::Updater {

struct RuntimeEntry {
    std::string filename;  // relative to the base directory, '/' separated
    std::string parameters;
};

// The installers the product ships, in their fixed order. The Windows names
// hold on every OS: an installation without them runs nothing.
const std::vector<RuntimeEntry>& builtin_runtimes();

class RuntimeRunner : public RuntimeStep {
  public:
    // The references are the engine's and outlive the runner.
    RuntimeRunner(Controller& controller, BaseTree& tree, InstallDb& db,
                  std::vector<RuntimeEntry> runtimes = builtin_runtimes());

    // Runs every installer that needs to (all of them with `force`). Clears
    // restart_required first. A database error (SQLite3::Error) or a
    // directive value outside 32 bits (std::out_of_range) ends it; the
    // installers recorded until then stay recorded.
    void install_runtimes(bool force) override;
    // Brings the setup table in line with the list: new entries and entries
    // whose parameter text changed get a NULL hash (they run next). Rows no
    // longer listed stay.
    void register_runtimes();
    // Runs every row of to_setup in filename order and records it as run,
    // whatever its exit code, unless it could not be started or is refused.
    void run_setups();

    // An installer asked for an OS restart during the last install_runtimes.
    bool restart_required() const { return restart_required_; }

    const std::vector<RuntimeEntry>& runtimes() const { return runtimes_; }
    void set_runtimes(std::vector<RuntimeEntry> runtimes) { runtimes_ = std::move(runtimes); }

  private:
    // Whether `filename` may be started: listed, and a plain file reached
    // without any link. Logs why not, except for a file that is absent.
    bool may_run(const std::string& filename);

    Controller& controller_;
    BaseTree& tree_;
    InstallDb& db_;
    std::vector<RuntimeEntry> runtimes_;
    bool restart_required_ = false;
};

}  // namespace orn::Updater
