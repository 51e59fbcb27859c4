// The owner of one installation's state for a whole run: base directory,
// configuration, catalogue servers, database, backups and directory counters.
// Main thread only. Its operations live in the folder of their concern
// (db/, engine/, download/, runtimes/), one concern per file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/install_config.h"
#include "config/update_info.h"
#include "db/sqlite3.h"
#include "engine/dir_counter.h"
#include "engine/zipdb.h"
#include "net/http_client.h"
#include "platform/path.h"
#include "platform/unzip.h"
#include "ui/controller.h"

namespace orn::Updater {

class Engine {
  public:
    explicit Engine(Controller& controller);
    // Closes a database that is still open, without VACUUM.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Controller& controller() { return controller_; }

    // Configuration (engine_config.cpp).
    void set_base_dir(const PathString& dir);
    const PathString& base_dir() const { return base_dir_; }
    void read_source_tag();
    bool load_config();
    void save_config();
    InstallConfig& config() { return config_; }
    const std::string& source_tag() const { return source_tag_; }

    // Catalogue server base URLs, in the order they were added.
    std::vector<std::string>& catalogue_servers() { return catalogue_servers_; }
    // Appends the three built-in catalogue servers (a build setting).
    void add_default_catalogue_servers();
    // The product token every request carries.
    void set_user_agent(const std::string& agent);
    const std::string& user_agent() const { return user_agent_; }

    // Version catalogue (catalogue.cpp).
    HttpClient& http() { return http_; }
    // Fetches the catalogue for `branch` into `file` from the first catalogue
    // server that answers (or from update_url alone), then reads it. A
    // runtime_error with the last status text when no server answered.
    UpdateInfo& fetch_update_info(const std::string& branch, const PathString& file);
    // One attempt against one server; false on a transport or HTTP failure.
    bool fetch_from(const std::string& base, const std::string& path, const PathString& file);
    // Reads a catalogue file and fills download_servers (shuffled).
    UpdateInfo& load_update_info(const PathString& file);
    UpdateInfo& update_info() { return update_info_; }
    std::vector<std::string>& download_servers() { return download_servers_; }

    // Installation database (install_db.cpp). The connection object always
    // exists; it is open between open_db and close_db.
    SQLite3& db() { return *db_; }
    // Opens "autoupdate.dat" in the base directory, creates the installed
    // table and its indexes when missing and registers the SQL functions.
    // SQLite3::Error on failure; the connection is closed again then.
    void open_db();
    // VACUUM, then close. A failing VACUUM throws and leaves it open.
    void close_db();
    // The distinct modules of the installed table, in result order.
    void installed_modules(std::vector<std::string>& modules);

    // Directories and backups (backup.cpp, dir_counter.cpp).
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

    // Installation check (check.cpp).
    // Re-verifies every installed file and rewrites the filetime column:
    // the verified time, or NULL for a changed, missing or unexamined file.
    // Returns the number changed or missing. A cancel keeps what was checked
    // and throws UserCancelled; other failures leave the filetimes as they were.
    uint32_t check_install();
    // True when `path` has `size` bytes and either its last-write time equals
    // a non-zero `filetime` (trusted unread) or its content hashes to `hash`,
    // in which case `filetime` takes the current time. Never throws for file
    // problems; UserCancelled at its cancellation points.
    bool check_file(const PathString& path, uint64_t size, uint64_t& filetime,
                    const std::string& hash);
    // Whether the SHA-256 of the file is `hash`; false when it cannot be read.
    bool check_hash(const PathString& path, const std::string& hash);

    // Uninstall (uninstall.cpp). Deletes the rows of `module` ("*": of every
    // module) and with them their files: intact ones are deleted, changed ones
    // backed up, emptied directories removed. File problems are logged, never
    // thrown; SQLite3::Error propagates. Removes the module from the
    // configured list (the caller saves the configuration).
    void uninstall(const std::string& module);

    // Registration and module bookkeeping (register.cpp). Need a loaded
    // zipdb and an open database.
    // Records the module's files as installed without reading them: a file
    // present with the listed size gets its current time, others NULL.
    void register_files(const std::string& module);
    // Uninstalls every installed module that shares an exclusive group with
    // `module`.
    void remove_exclusive_modules(const std::string& module);
    // Repair defaults for arch and lang; configured modules := installed ones.
    void reconcile_modules();

    // Obsolete files (obsolete.cpp). Deletes (vouched for) or backs up every
    // installed file the target lacks or lists with another hash, and forgets
    // it. Rows of files already handled stay forgotten when a file operation
    // throws.
    void remove_obsolete();
    // Drops the planning tables and the installed indexes of an update.
    void drop_plan_tables();

    // Target manifest (zipdb.cpp). One zipdb is open at a time.
    // Opens the archive and reads "metadata.json" into zipdb_info(). Throws
    // FileOpenError (archive or member missing or damaged), JsonError (bad
    // metadata; the archive is closed again), std::logic_error when one is
    // already open.
    void load_zipdb(const PathString& path);
    // Closes the archive if open; never throws.
    void close_zipdb() noexcept;
    const ZipdbInfo& zipdb_info() const { return zipdb_info_; }
    // std::logic_error "Empty version specified" or "Installed version ...
    // does not match zipdb version ...."; an installation without a version
    // takes the zipdb's.
    void check_zipdb_version();
    // Configuration version and launch := the zipdb's.
    void take_zipdb_version();
    // std::invalid_argument "Unknown module ..." for a module the zipdb lacks;
    // otherwise moves it to the end of the configured list (it wins ties).
    void select_module(const std::string& module);
    // Streams one part into `statement`, which takes module, filename,
    // filesize, filehash and, with `with_filetime`, the file's current time
    // (NULL unless it exists with the listed size). False when the part is
    // absent. A malformed list or an unsafe file name throws
    // std::runtime_error; rows stepped before stay in the caller's
    // transaction.
    bool read_manifest_part(const std::string& module, const std::string& part,
                            SQLite3::Statement& statement, bool with_filetime);
    // The parts "common", "arch_<arch>" and "lang_<lang>" (the last two only
    // when configured), in that order.
    void add_module_files(const std::string& module, SQLite3::Statement& statement,
                          bool with_filetime);
    // Insert into an existing target_files table, in one transaction that is
    // rolled back on any failure.
    void fill_target_files(const std::string& module);
    void fill_all_target_files();

  private:
    // Registers the engine's SQL functions on the freshly opened connection
    // (sql_functions.cpp).
    void register_sql_functions();
    // The delete_installed SQL function: deletes or backs up one file whose
    // row is being deleted; always answers 0 and never throws (uninstall.cpp).
    void delete_installed(SQLite3::FunctionCall& call);
    // base/name for a name from the database or a manifest; throws
    // std::runtime_error for a name that could leave the base directory.
    PathString installed_path(const std::string& name) const;

    Controller& controller_;
    PathString base_dir_;
    InstallConfig config_;
    std::string source_tag_;
    std::vector<std::string> catalogue_servers_;
    std::string user_agent_;
    HttpClient http_;
    UpdateInfo update_info_;
    std::vector<std::string> download_servers_;
    std::unique_ptr<SQLite3> db_;
    PathString backup_dir_;
    DirCounter installed_dirs_;
    DirCounter downloaded_dirs_;
    UnzipFile zipdb_;
    ZipdbInfo zipdb_info_;
};

}  // namespace orn::Updater
