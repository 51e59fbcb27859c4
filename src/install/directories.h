// Directories and backups of one installation: this run's backup folder
// ("_backup.NNN"), the creation of missing directory levels, and the two
// directory counters that let the engine remove exactly the directories its
// own deletions emptied. Every name is relative to the base directory and
// reached through the engine's InstallTree, so no backup, creation or
// removal passes through a symbolic link. Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/install_db.h"
#include "install/base_tree.h"
#include "install/dir_counter.h"
#include "platform/path.h"

namespace orn::Updater {

class Directories {
  public:
    Directories(Controller& controller, BaseTree& tree, InstallDb& db);

    // Moves `name` as it is (a link as the link, a directory with its
    // content) into this run's backup directory, keeping its relative path;
    // a name backed up twice goes to a fresh directory. OSError from the move
    // (InTheWayError when a folder on the way to `name` is a link or a file:
    // nothing is moved through it), runtime_error when no backup directory
    // can be made.
    void backup(const std::string& name);
    // Creates the lowest free "_backup.NNN" in the base directory and returns
    // its name.
    std::string new_backup_dir();
    // Creates every missing level of `dir` (relative, UTF-8, '/'), outermost
    // first. Whatever stands where a level must be and is not a real
    // directory (a file, a link, anything else) is backed up (backup_files)
    // or moved to the trash, never descended into.
    void make_dirs(const std::string& dir, bool backup_files);
    // Whether `dir` is there as a real folder, so make_dirs would change nothing.
    bool has_dirs(const std::string& dir);
    // The same below `base`: the base directory or a folder inside it (the
    // downloads folder); std::invalid_argument for any other.
    void make_dirs(const PathString& base, const std::string& dir, bool backup_files);
    // Refills `counter` from the filename column of `table` (a fixed name).
    void count_dirs(DirCounter& counter, const std::string& table);
    void add_dir(DirCounter& counter, const std::string& dir);
    // Uncounts one file in `dir` (relative to the base directory); removes
    // each directory whose count drops to zero. A link there is left alone.
    // Never throws for a directory it cannot remove: it logs.
    void release_dir(DirCounter& counter, const std::string& dir);
    // The same for a counter of names below `base`, the base directory or a
    // folder inside it; std::invalid_argument for any other.
    void release_dir(DirCounter& counter, const std::string& dir, const PathString& base);

    // The backup directory of this run; empty until the first backup.
    const PathString& backup_dir() const { return backup_dir_; }
    // What this run backed up: how many names, and into which folders
    // ("_backup.000"), in the order they were made.
    uint64_t backups() const { return backups_; }
    const std::vector<std::string>& backup_folders() const { return backup_folders_; }
    DirCounter& installed_dirs() { return installed_dirs_; }
    DirCounter& downloaded_dirs() { return downloaded_dirs_; }

  private:
    Controller& controller_;
    BaseTree& tree_;
    InstallDb& db_;
    std::string backup_name_;  // relative to the base directory
    PathString backup_dir_;
    uint64_t backups_ = 0;
    std::vector<std::string> backup_folders_;
    DirCounter installed_dirs_;
    DirCounter downloaded_dirs_;
};

}  // namespace orn::Updater
