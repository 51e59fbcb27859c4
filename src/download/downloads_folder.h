// The downloads folder "_downloads" of an installation and its bookkeeping.
//
// The folder is laid out like the installation ('a/b/c.dll' is staged as
// _downloads/a/b/c.dll). The persistent table `downloaded` names every file
// staged there whose content was verified; the per-run table `to_download`
// names what still has to be fetched. Every way of staging a file goes
// through download_target (before writing) and record_download or
// forget_download (after), so the folder, the table and the downloads
// directory counter stay in step and an interrupted run resumes where it
// stopped.
//
// Holds references to the engine's controller, installation, directories and
// checker; all must outlive it. Engine thread only; the SQL
// functions run inside statements on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "download/download_failures.h"
#include "install/directories.h"
#include "install/file_verifier.h"
#include "install/installation.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Updater {

class DownloadsFolder {
  public:
    static constexpr const char* kFolderName = installation_names::kDownloads;
    // The row of one staged file: filename, filesize, filehash, filetime.
    static constexpr const char* kRecordSql =
        "INSERT OR REPLACE INTO downloaded(filename, filesize, filehash, filetime) "
        "VALUES(?, ?, ?, ?)";
    // Takes out of to_download what has been staged since it was filled.
    static constexpr const char* kPruneSql =
        "DELETE FROM to_download WHERE filename IN (SELECT filename FROM downloaded WHERE "
        "filetime IS NOT NULL)";

    // The folder's files are reached through the installation's tree, never
    // through a link.
    DownloadsFolder(Controller& controller, Installation& inst, Directories& dirs,
                    FileVerifier& check);

    // base directory/"_downloads".
    PathString downloads_dir() const;

    // Registers valid_download and delete_download on a freshly opened
    // connection. SQLite3::Error on failure.
    void register_functions(SQLite3& db);

    // Planning, up to a filled to_download (to_install must exist): the
    // folder is created when missing (and `downloaded` dropped with it),
    // rows the target no longer wants and rows whose staged file is changed
    // or missing are deleted together with their files, and to_download gets
    // every file of to_install without a verified row. A cancel surfaces as
    // UserCancelled; SQLite3::Error and folder creation errors propagate.
    void plan();
    // Runs the pruning statement.
    void prune();
    // Throws std::runtime_error "Failed to download N files: ..." naming the
    // first missing files and why each server failed them (failures()) when
    // a file of to_install has no verified row.
    void check_complete();
    // Why files could not be fetched in this run; plan() starts it afresh.
    DownloadFailures& failures() { return failures_; }

    // Makes the folder levels for `name` (a file in the way goes to the
    // trash), counts the file in its directories and returns its path in
    // the folder. std::runtime_error for a name that could leave the folder,
    // the errors of directory creation otherwise.
    PathString download_target(const std::string& name);
    // The staged file of `name` (download_target called first), made anew
    // for writing through the folder's tree: never through a link, nothing
    // opened by name afterwards. FileOpenError.
    std::unique_ptr<FileWriter> create_staged(const std::string& name);
    // Stages `name` (download_target called first) as the file `from`, a
    // name relative to the base directory, linked or copied from that file
    // as opened and checked to have `size` and `filetime`; false when it has
    // not (or is gone, or is a link). OSError for other failures.
    bool link_staged(const std::string& name, const std::string& from, uint64_t size,
                     uint64_t filetime);
    // What stands at the staged name of `name`, not followed.
    InstallTree::Entry staged_entry(const std::string& name);
    // Deletes the staged file of `name` through the tree (a link as itself).
    void remove_staged(const std::string& name);
    // "_downloads/" + name: the name relative to the base directory.
    static std::string in_base(const std::string& name);

    // Writes the row of the staged file `name` (size and time from the disk,
    // `hash` as expected) through `insert` (prepared from kRecordSql). When
    // the file cannot be queried it is forgotten instead and false returned.
    bool record_download(SQLite3::Statement& insert, const std::string& name,
                         const std::string& hash);
    // The same for a file this process wrote and closed under
    // download_target(name), with the size and time its writer saw: no
    // second look at the disk.
    void record_written(SQLite3::Statement& insert, const std::string& name,
                        const std::string& hash, uint64_t size, uint64_t filetime);
    // Uncounts `name`; directories left empty are removed ("RMDIR %s").
    void forget_download(const std::string& name);

    // valid_download(filename, filesize, filehash, filetime): the staged
    // file's current last-write time when it has the size and either the
    // recorded time or the hash; 0 otherwise. UserCancelled passes through
    // (the statement fails).
    void valid_download(SQLite3::FunctionCall& call);
    // delete_download(filename): deletes the staged file and uncounts it;
    // failures are logged, never thrown. Always 0.
    void delete_download(SQLite3::FunctionCall& call) noexcept;

  private:
    Controller& controller_;
    Installation& inst_;
    Directories& dirs_;
    FileVerifier& check_;
    DownloadFailures failures_;
};

}  // namespace orn::Updater
