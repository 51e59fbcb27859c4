// Directories and backups of one installation: this run's backup folder
// ("_backup.NNN"), the creation of missing directory levels, and the two
// directory counters that let the engine remove exactly the directories its
// own deletions emptied. Engine thread only.
#pragma once

#include <string>

#include "controller/controller.h"
#include "db/install_db.h"
#include "engine/dir_counter.h"
#include "platform/path.h"

namespace orn::Updater {

class Directories {
  public:
    // `base_dir` is the engine's base directory, read at each call.
    Directories(Controller& controller, const PathString& base_dir, InstallDb& db);

    // Moves base/name into this run's backup directory, keeping its relative
    // path; a name backed up twice goes to a fresh directory. OSError from the
    // move, runtime_error when no backup directory can be made.
    void backup(const std::string& name);
    // Creates and returns the lowest free "_backup.NNN" in the base directory.
    PathString new_backup_dir();
    // Creates every missing level of base/dir (dir relative, UTF-8, '/').
    // A file standing where a level must be is backed up (backup_files) or
    // moved to the trash.
    void make_dirs(const PathString& base, const std::string& dir, bool backup_files);
    // Refills `counter` from the filename column of `table` (a fixed name).
    void count_dirs(DirCounter& counter, const std::string& table);
    void add_dir(DirCounter& counter, const std::string& dir);
    // Uncounts one file; removes each directory under `base` whose count
    // drops to zero. Never throws for a directory it cannot remove: it logs.
    void release_dir(DirCounter& counter, const std::string& dir, const PathString& base);

    // The backup directory of this run; empty until the first backup.
    const PathString& backup_dir() const { return backup_dir_; }
    DirCounter& installed_dirs() { return installed_dirs_; }
    DirCounter& downloaded_dirs() { return downloaded_dirs_; }

  private:
    Controller& controller_;
    const PathString& base_dir_;
    InstallDb& db_;
    PathString backup_dir_;
    DirCounter installed_dirs_;
    DirCounter downloaded_dirs_;
};

}  // namespace orn::Updater
