// Installing staged files: every file of to_install, verified in the
// downloads folder, is moved into its place in the installation and
// recorded as installed. Nothing in the way is destroyed: a file at the
// target is backed up first, and so is a file where a directory is needed.
//
// Each file is a rename inside the base directory ("_downloads" lies in it),
// so a failure or a full disk never leaves a half-written file in the
// installation. The database follows file by file in one transaction that
// commits however the loop ends: every file moved stays recorded (installed
// row written, downloaded row deleted), and the files not reached stay
// staged for the next run. Engine thread only: the renames run on a
// worker of their own (StagedMover), in order, while this thread writes the
// rows of those already done.
#pragma once

#include <cstdint>

#include "controller/controller.h"
#include "db/install_db.h"
#include "download/downloads_folder.h"
#include "install/base_tree.h"
#include "install/directories.h"

namespace orn::Updater {

class Installer {
  public:
    // The engine's concerns; all outlive the installer.
    Installer(Controller& controller, BaseTree& tree, InstallDb& db, Directories& dirs,
              DownloadsFolder& downloads);

    // Moves every to_install file into place ("Installing new files...", not
    // cancellable, one step per file) and returns the number installed. On
    // POSIX a file that starts like a program is installed executable.
    // Throws OSError (a move, a backup, a directory), InTheWayError (a link
    // on the way to a target), std::runtime_error (a staged copy missing or
    // not a regular file), SQLite3::Error; the moves are not retried.
    uint32_t install_files();

  private:
    Controller& controller_;
    BaseTree& tree_;
    InstallDb& db_;
    Directories& dirs_;
    DownloadsFolder& downloads_;
};

}  // namespace orn::Updater
