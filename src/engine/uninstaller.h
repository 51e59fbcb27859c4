// Uninstalling modules: deleting installed rows hands each file to
// delete_installed (through a temporary trigger), which deletes intact files,
// backs up changed ones and removes the directories that became empty. Files
// are reached through the engine's InstallTree: nothing is deleted or backed
// up through a symbolic link. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "install/directories.h"
#include "install/file_verifier.h"
#include "install/installation.h"
#include "platform/path.h"

namespace orn::Updater {

class Uninstaller {
  public:
    Uninstaller(Controller& controller, Installation& inst, Directories& dirs, FileVerifier& check);

    // Deletes the rows of `module` ("*": of every module) and with them their
    // files: intact ones are deleted, changed ones backed up, emptied
    // directories removed. File problems are logged, never thrown;
    // SQLite3::Error propagates. Removes the module from the configured list
    // (the caller saves the configuration).
    void uninstall(const std::string& module);
    // The configured modules, then any other module with installed rows.
    std::vector<std::string> installed_modules();

    // The delete_installed SQL function (filename, filesize, filehash,
    // filetime): deletes or backs up one file whose row is being deleted;
    // always answers 0 and never throws, so the DELETE that called it goes
    // through whatever happens to one file. A file under a link counts as
    // missing: nothing is done through the link. A link at the file's own
    // name is not the file: it is backed up as the link.
    void delete_installed(SQLite3::FunctionCall& call) noexcept;
    // Makes delete_installed callable on `db`; the installation database
    // calls it each time it opens.
    void register_functions(SQLite3& db);
    // The rows uninstall forgot (their files deleted or backed up) since
    // the engine was made.
    uint64_t files_removed() const { return files_removed_; }

  private:
    Controller& controller_;
    Installation& inst_;
    Directories& dirs_;
    FileVerifier& check_;
    uint64_t files_removed_ = 0;
};

}  // namespace orn::Updater
