// Planning an update of the installation and removing what the target
// version no longer has: which files must be (re)written (to_install), the
// order of the stages of an update or a module installation, and what the
// database holds after a failure in any of them. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"
#include "download/download_stage.h"
#include "engine/install_check.h"
#include "engine/installer.h"
#include "engine/module_registry.h"
#include "engine/target_manifest.h"
#include "install/directories.h"
#include "install/installation.h"
#include "platform/path.h"
#include "runtimes/runtime_step.h"

namespace orn::Updater {

class Planner {
  public:
    // Every reference is the engine's and outlives the planner.
    // `runtime_step` runs at the end of an update; nullptr: none.
    Planner(Controller& controller, Installation& inst, Directories& dirs, TargetManifest& manifest,
            ModuleRegistry& modules, InstallCheck& check, Installer& installer,
            RuntimeStep* runtime_step);

    // Brings every configured module to the loaded zipdb's version (also a
    // repair, which first makes the configured modules the installed ones).
    // Order: check, plan, download (nothing on disk changes before it has
    // succeeded), configuration (version, launch, a non-empty branch),
    // obsolete files, installation, planning tables dropped, runtimes.
    // std::logic_error "Empty update specified" before anything is touched.
    // A failure while removing or installing keeps the rows of the work
    // already done; the rest stays staged for the next run.
    void update(const std::string& branch, bool repair, DownloadStage& stage);
    // Installs one module of the installed version: its changed or missing
    // files are downloaded, the old ones deleted (intact) or backed up
    // (changed), the new ones moved in; then the modules that share an
    // exclusive group with it are uninstalled. Obsolete files of the module
    // stay and no runtime installer runs. The version mismatch and "Unknown
    // module" errors come before any change.
    void install_module(const std::string& module, DownloadStage& stage);
    // Fills a new to_install from target_files and installed: files without
    // a row, without a vouched-for time, or with another hash.
    void plan_to_install();
    // Replaces the stage that runs at the end of an update. A seam for tests
    // that watch the order of the stages.
    void set_runtime_step(RuntimeStep* step) { runtime_step_ = step; }

    // Deletes (vouched for) or backs up every installed file the target
    // lacks or lists with another hash, and forgets it. Rows of files already
    // handled stay forgotten when a file operation throws. A file under a
    // link is left alone and forgotten; a link at the file's own name is
    // deleted or backed up as the link. The deletions run several at a time
    // (FileRemover); a first attempt that failed is repeated on this thread
    // through the controller's retry.
    void remove_obsolete();
    // Drops the planning tables and the installed indexes of an update.
    void drop_plan_tables();
    // The files installed by update and install_module since the engine was made.
    uint64_t files_installed() const { return files_installed_; }

  private:
    Controller& controller_;
    Installation& inst_;
    Directories& dirs_;
    TargetManifest& manifest_;
    ModuleRegistry& modules_;
    InstallCheck& check_;
    Installer& installer_;
    RuntimeStep* runtime_step_;
    uint64_t files_installed_ = 0;
};

}  // namespace orn::Updater
