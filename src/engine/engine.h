// The owner of one installation's state for a whole run, and the composition
// root of the concerns that work on it. Each concern is a class with its own
// header; the engine holds one of each, wires them together and keeps the
// operations the commands call as thin calls. Main thread only.
//
//   install/           the Installation every concern shares (base folder,
//                      configuration, source tag, the base tree that is the
//                      one way into its files, the database), its config
//                      files, backups and directory counters, verifying a
//                      file
//   catalogue/         catalogue servers, UpdateInfo, download sources
//   db/install_db.h    autoupdate.dat and its schema (db/schema.h)
//   install_check.h    re-verifying installed files
//   target_manifest.h  the open zipdb and target_files
//   uninstaller.h      uninstalling modules, the delete_installed function
//   module_registry.h  registering files, exclusive groups, module lists
//   planner.h          update and module planning, obsolete files
//   installer.h        moving staged files into place
//   db_upgrade.h       the database from the previous updater's files
//   runtimes/          the runtime installers run at the end of an update
//   download/          the downloads folder, the local reuse steps, single
//                      objects, bulk requests and the download stage that
//                      runs them in order
#pragma once

#include <string>

#include "catalogue/catalogue.h"
#include "config/install_config.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "download/bulk_download.h"
#include "download/downloader.h"
#include "download/downloads_folder.h"
#include "download/local_reuse_steps.h"
#include "download/object_downloader.h"
#include "engine/db_upgrade.h"
#include "engine/install_check.h"
#include "engine/installer.h"
#include "engine/module_check.h"
#include "engine/module_registry.h"
#include "engine/planner.h"
#include "engine/run_tally.h"
#include "engine/target_manifest.h"
#include "engine/uninstaller.h"
#include "install/config_files.h"
#include "install/directories.h"
#include "install/installation.h"
#include "net/http_client.h"
#include "platform/path.h"
#include "runtimes/runtime_runner.h"

namespace orn::Updater {

class Engine {
  public:
    explicit Engine(Controller& controller);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The installation (config_files.h).
    void set_base_dir(const PathString& dir) { files_.set_base_dir(dir); }
    const PathString& base_dir() const { return inst_.base_dir; }
    bool load_config() { return files_.load_config(); }
    void save_config() { files_.save_config(); }
    void save_trusted_keys(const std::string& text) { files_.save_trusted_keys(text); }
    InstallConfig& config() { return inst_.config; }
    // The product token every request carries.
    void set_user_agent(const std::string& agent) { http_.set_user_agent(agent); }

    // The concerns the commands reach.
    Catalogue& catalogue() { return catalogue_; }
    ObjectDownloader& objects() { return objects_; }

    // Seams for tests, which run one step of the composed flow on the wired
    // installation (its database, a loaded zipdb, staged files) and check
    // what it left: the shared state, the manifest, the directory counters,
    // the download folder, the module registry, the planner's single stages,
    // the installer and the runtime list. The commands use none of them.
    Installation& installation() { return inst_; }
    TargetManifest& manifest() { return manifest_; }
    Directories& directories() { return dirs_; }
    DownloadsFolder& downloads() { return downloads_; }
    ModuleRegistry& modules() { return modules_; }
    Planner& planner() { return planner_; }
    Installer& installer() { return installer_; }
    RuntimeRunner& runtimes() { return runtimes_; }

    // What the commands call.
    // Opens "autoupdate.dat" in the base directory with its schema and the
    // SQL functions of the concerns. SQLite3::Error on failure; closed again
    // then.
    void open_db();
    // The same on another database file: a copy that a check may write to
    // while the installation's own file stays untouched.
    void open_db_file(const PathString& path);
    // VACUUM, then close. A failing VACUUM throws and leaves it open.
    void close_db() { inst_.db.close(); }
    void load_zipdb(const PathString& path) { manifest_.load(path); }
    void close_zipdb() noexcept { manifest_.close(); }
    uint32_t check_install() { return check_.check_install(); }
    void uninstall(const std::string& module) { uninstaller_.uninstall(module); }
    // Throw, naming the module and listing the known ones, for a module the
    // loaded version lacks or that is not installed (module_check.h).
    void require_version_modules(const std::vector<std::string>& modules) const {
        Updater::require_version_modules(modules, manifest_.info());
    }
    void require_installed_modules(const std::vector<std::string>& modules) {
        Updater::require_installed_modules(modules, uninstaller_.installed_modules());
    }
    void register_files(const std::string& module) { modules_.register_files(module); }
    void update(const std::string& branch, bool repair) {
        planner_.update(branch, repair, downloader_);
    }
    void install_module(const std::string& module) { planner_.install_module(module, downloader_); }
    // What this run did so far.
    RunTally tally() const {
        return {planner_.files_installed(),
                downloader_.bytes_fetched(),
                uninstaller_.files_removed(),
                check_.files_checked(),
                dirs_.backups(),
                dirs_.backup_folders()};
    }
    // Replaces what reports the free space before a download. A seam for
    // tests of a full disk.
    void set_free_space_probe(FreeSpaceProbe& probe) { downloader_.set_free_space_probe(probe); }
    // An installer of the last update asked for an OS restart.
    bool restart_required() const { return runtimes_.restart_required(); }
    // Builds the database from the previous updater's zipped manifest and
    // cache archive, then saves the configuration (db_upgrade.h).
    void upgrade_db(const PathString& old_zipdb, const PathString& old_cache) {
        upgrade_.upgrade_db(old_zipdb, old_cache);
    }

  private:
    // Declared before the concerns that reach it.
    Installation inst_;
    HttpClient http_;
    Catalogue catalogue_;
    Directories dirs_;
    ConfigFiles files_;
    FileVerifier verifier_;
    InstallCheck check_;
    TargetManifest manifest_;
    Uninstaller uninstaller_;
    ModuleRegistry modules_;
    DownloadsFolder downloads_;
    LocalReuseSteps reuse_;
    ObjectDownloader objects_;
    BulkDownload bulk_;
    Downloader downloader_;
    Installer installer_;
    RuntimeRunner runtimes_;
    Planner planner_;
    DbUpgrade upgrade_;
};

}  // namespace orn::Updater
