// Which modules an installation has: recording a module's files as installed
// without reading them, keeping exclusive groups exclusive, and reconciling
// the configured module list with the installed rows. Needs a loaded zipdb
// and an open database. Engine thread only.
#pragma once

#include <string>

#include "engine/target_manifest.h"
#include "engine/uninstaller.h"
#include "install/installation.h"
#include "platform/path.h"

namespace orn::Updater {

class ModuleRegistry {
  public:
    ModuleRegistry(Installation& inst, TargetManifest& manifest, Uninstaller& uninstaller);

    // Records the module's files as installed without reading them: a file
    // present with the listed size gets its current time, others NULL. Then
    // uninstalls the modules that share an exclusive group with it.
    void register_files(const std::string& module);
    // Uninstalls every installed module that shares an exclusive group with
    // `module`.
    void remove_exclusive_modules(const std::string& module);
    // Repair defaults for arch and lang; configured modules := installed ones.
    void reconcile_modules();

  private:
    Installation& inst_;
    TargetManifest& manifest_;
    Uninstaller& uninstaller_;
};

}  // namespace orn::Updater
