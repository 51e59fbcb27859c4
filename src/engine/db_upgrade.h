// The one-time upgrade from the previous generation of the updater: the
// installed table is built from its zipped manifest (every file of the
// configured modules, nothing trusted yet), the files its cache vouched for
// and that are unchanged since get their time back, and the updater's own
// executables are forgotten (the self-update replaces them). The
// configuration then takes the old manifest's version and launch and is
// saved. Engine thread only.
#pragma once

#include <functional>
#include <string>

#include "controller/controller.h"
#include "engine/target_manifest.h"
#include "install/installation.h"
#include "platform/path.h"

namespace orn::Updater {

class DbUpgrade {
  public:
    // The engine's own ways to open its database (with its SQL functions)
    // and to save its configuration.
    struct EngineCalls {
        std::function<void()> open_db;
        std::function<void()> save_config;
    };

    // Every reference is the engine's and outlives this object.
    DbUpgrade(Controller& controller, Installation& inst, TargetManifest& manifest,
              EngineCalls calls);

    // The whole upgrade: loads `old_zipdb`, opens the database, registers,
    // imports `old_cache`, forgets the updater files, takes the version,
    // closes the database, saves the configuration and closes the zipdb.
    // Any exception (other than those import_filecache shows) ends it at once
    // and propagates; the database is left as its transactions left it.
    void upgrade_db(const PathString& old_zipdb, const PathString& old_cache);

    // Rows for every file of the configured modules, filetime NULL; all or
    // nothing.
    void register_all_modules();
    // Gives a row the time its cache entry names when the file has exactly
    // that size and time now (reached without links). A missing archive or
    // member is silent; a malformed cache or a database error is shown
    // through show_error and the rows set before it stay.
    void import_filecache(const PathString& path);
    // Drops the rows of the updater's executables (Windows and POSIX names)
    // and deletes the old apply helper.
    void forget_updater_files();

  private:
    Controller& controller_;
    Installation& inst_;
    TargetManifest& manifest_;
    EngineCalls calls_;
};

}  // namespace orn::Updater
