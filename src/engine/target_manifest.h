// The target manifest of one version: the open zipdb archive and its
// metadata, and the filling of target_files from its file lists for the
// configured modules, architecture and language. One zipdb is open at a
// time. Engine thread only.
#pragma once

#include <string>

#include "controller/controller.h"
#include "engine/file_list_screen.h"
#include "engine/zipdb.h"
#include "install/installation.h"
#include "platform/path.h"
#include "platform/unzip.h"

namespace orn::Updater {

class TargetManifest {
  public:
    // The installation's base folder and configuration are read at each call.
    TargetManifest(Controller& controller, Installation& inst);

    // Opens the archive, reads "metadata.json" into info() and screens every
    // file list (screen_file_lists), so that a version naming the updater's
    // own files is refused before anything is changed. Throws FileOpenError
    // (archive or member missing or damaged), JsonError (bad metadata),
    // FileListRefused (a list screened out); the archive is closed again
    // after these. std::logic_error when one is already open.
    void load(const PathString& path);
    // The caps of the lists read from now on; tests lower them.
    void set_limits(const FileListLimits& limits) { limits_ = limits; }
    // Closes the archive if open; never throws.
    void close() noexcept;
    const ZipdbInfo& info() const { return info_; }

    // std::logic_error "Empty version specified" or "Installed version ...
    // does not match zipdb version ...."; an installation without a version
    // takes the zipdb's.
    void check_version();
    // Configuration version and launch := the zipdb's.
    void take_version();
    // std::invalid_argument "Unknown module ..." for a module the zipdb lacks;
    // otherwise moves it to the end of the configured list (it wins ties).
    void select_module(const std::string& module);

    // Streams one part into `statement`, which takes module, filename,
    // filesize, filehash and, with `with_filetime`, the file's current time
    // (NULL unless it exists with the listed size). False when the archive
    // has no such member; a member that exists but cannot be read throws
    // (FileOpenError), as does a malformed list or an unsafe file name
    // (std::runtime_error), a name the updater reserves or a list past the
    // size cap (FileListRefused); rows stepped before stay in the caller's
    // transaction.
    //
    // `names` holds the names read so far for the same target: a name that
    // differs from one of them only in case, or whose folder does, throws
    // std::runtime_error "file names differ only in case in <member>: ...",
    // naming both. Windows would put both on one file (or folder), so the
    // installation would never match the list. Spelled the same, a later
    // name simply overrides an earlier one.
    bool read_part(const std::string& module, const std::string& part,
                   SQLite3::Statement& statement, bool with_filetime, CaseFoldedNames& names);
    bool read_part(const std::string& module, const std::string& part,
                   SQLite3::Statement& statement, bool with_filetime);
    // The parts "common", "arch_<arch>" and "lang_<lang>" (the last two only
    // when configured), in that order; the names of all of them are checked
    // against each other.
    void add_module_files(const std::string& module, SQLite3::Statement& statement,
                          bool with_filetime, CaseFoldedNames& names);
    void add_module_files(const std::string& module, SQLite3::Statement& statement,
                          bool with_filetime);
    // Insert into an existing target_files table, in one transaction that is
    // rolled back on any failure. The names of every module filled are
    // checked against each other.
    void fill_target_files(const std::string& module);
    void fill_all_target_files();

  private:
    Controller& controller_;
    Installation& inst_;
    UnzipFile zipdb_;
    ZipdbInfo info_;
    FileListLimits limits_;
};

}  // namespace orn::Updater
