#include "engine/planner.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "engine/module_check.h"
#include "install/file_remover.h"
#include "install/installed_name.h"
#include "platform/install_tree.h"
#include "platform/path.h"

namespace orn::Updater {

Planner::Planner(Controller& controller, Installation& inst, Directories& dirs,
                 TargetManifest& manifest, ModuleRegistry& modules, InstallCheck& check,
                 Installer& installer, RuntimeStep* runtime_step)
    : controller_(controller),
      inst_(inst),
      dirs_(dirs),
      manifest_(manifest),
      modules_(modules),
      check_(check),
      installer_(installer),
      runtime_step_(runtime_step) {}

void Planner::plan_to_install() {
    SQLite3& db = inst_.db.sql();
    Schema::recreate_to_install(db);
    db.exec(
        "INSERT INTO to_install SELECT target_files.* from target_files LEFT OUTER JOIN installed "
        "ON target_files.filename = installed.filename WHERE installed.filehash IS NULL OR "
        "installed.filetime IS NULL OR target_files.filehash != installed.filehash");
}

void Planner::update(const std::string& branch, bool repair, DownloadStage& stage) {
    // Any released version may be installed, older ones too: no comparison.
    if (manifest_.info().version.empty()) throw std::logic_error("Empty update specified");
    if (repair) {
        modules_.reconcile_modules();
    } else {
        // Known once the zipdb is loaded, before anything is checked or
        // fetched: a mistyped or missing module fails the run by name.
        require_configured_modules(inst_.config.modules, manifest_.info());
        require_version_modules(inst_.config.modules, manifest_.info());
    }
    // Changed and missing files lose their vouched-for time here, so that
    // they are planned again below.
    check_.check_install();
    Schema::recreate_target_files(inst_.db.sql());
    manifest_.fill_all_target_files();
    plan_to_install();

    // Everything is staged before the installation is touched: a failed or
    // cancelled download leaves it as it was.
    stage.prepare_download(!repair);
    stage.download_files(repair ? "repair" : "update");

    manifest_.take_version();
    if (!branch.empty()) inst_.config.branch = branch;
    remove_obsolete();
    files_installed_ += installer_.install_files();
    drop_plan_tables();
    if (runtime_step_ != nullptr) runtime_step_->install_runtimes(repair);
}

void Planner::install_module(const std::string& module, DownloadStage& stage) {
    manifest_.check_version();
    controller_.begin_task("Preparing to install " + module + " ...", true, 0, false);
    manifest_.select_module(module);
    Schema::recreate_target_files(inst_.db.sql());
    manifest_.fill_target_files(module);
    plan_to_install();

    stage.prepare_download(true);
    stage.download_files(module);

    // Every replaced file goes through delete_installed: deleted when it is
    // still intact, backed up when changed, whichever module owned it. After
    // a failure the temporary trigger ends with the connection.
    SQLite3& db = inst_.db.sql();
    Schema::create_installed_delete_trigger(db);
    db.exec("DELETE FROM installed WHERE installed.filename IN (SELECT filename FROM to_install)");
    Schema::drop_installed_delete_trigger(db);
    files_installed_ += installer_.install_files();
    modules_.remove_exclusive_modules(module);
    drop_plan_tables();
}

void Planner::remove_obsolete() {
    SQLite3& db = inst_.db.sql();
    controller_.begin_task("Removing obsolete files...", false, 0, false);
    Schema::recreate_to_remove(db);
    db.exec(
        "INSERT INTO to_remove SELECT installed.filename, installed.filetime  FROM installed LEFT "
        "OUTER JOIN target_files ON installed.filename = target_files.filename  WHERE "
        "target_files.filehash IS NULL OR target_files.filehash != installed.filehash");

    {
        // Each forgotten row mirrors a file already gone: keep them on failure.
        // Declared first so that the statements are finalized before it ends.
        SQLite3::Transaction transaction(db, true);
        SQLite3::Statement select(db, "SELECT filename, filetime FROM to_remove");
        SQLite3::Statement forget(db, "DELETE FROM installed WHERE filename = ?");
        InstallTree& tree = inst_.tree.get();
        const auto forget_row = [&](const std::string& filename) {
            forget.bind_text(filename);
            forget.step();
            forget.reset();
        };
        const auto done_with = [&](const std::string& filename) {
            dirs_.release_dir(dirs_.installed_dirs(), parent_path(filename));
            forget_row(filename);
        };

        // Files vouched for by the check that preceded this run are deleted
        // by the remover's workers, several at a time; this thread forgets
        // each in turn once it is gone. A first attempt that failed is
        // repeated here, where the user can be asked to retry.
        FileRemover remover(tree.base());
        std::deque<std::string> queued;
        const auto settle = [&](bool wait) {
            while (!queued.empty()) {
                const std::optional<std::exception_ptr> error = remover.take(wait);
                if (!error) return;
                const std::string filename = std::move(queued.front());
                queued.pop_front();
                if (*error) controller_.run_with_retry([&] { tree.remove_file(filename); });
                done_with(filename);
            }
        };

        try {
            std::string filename;
            while (select.step()) {
                int64_t filetime = 0;
                select.column_text(filename).column_int64(filetime);
                controller_.log_debug("DELETE %s", printable(filename).c_str());
                bool safe = true;
                try {
                    require_installable_name(filename);
                } catch (const std::runtime_error& e) {
                    // Nothing outside the installation is touched; the row goes.
                    controller_.log_error("Can't remove obsolete file: %s", e.what());
                    safe = false;
                }
                const InstallTree::Entry there = safe ? tree.stat(filename) : InstallTree::Entry{};
                if (there.kind == InstallTree::Kind::blocked) {
                    log_behind_link(controller_, filename, there);
                    forget_row(filename);
                } else if (!safe) {
                    forget_row(filename);
                } else if (filetime != 0) {
                    queued.push_back(filename);
                    remover.post(filename);
                } else {
                    if (there.kind != InstallTree::Kind::absent) {
                        // Nothing may be under way where the backup goes.
                        settle(true);
                        remover.sync();
                        dirs_.backup(filename);
                    }
                    done_with(filename);
                }
                settle(false);
            }
            settle(true);
        } catch (...) {
            // The removals already queued still run; the files they took are
            // forgotten like the rest.
            try {
                while (!queued.empty()) {
                    if (!*remover.take(true)) done_with(queued.front());
                    queued.pop_front();
                }
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
    }
    Schema::drop_to_remove(db);
}

void Planner::drop_plan_tables() {
    Schema::drop_plan_tables(inst_.db.sql());
}

}  // namespace orn::Updater
