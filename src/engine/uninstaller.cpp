#include "engine/uninstaller.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "install/installed_name.h"
#include "platform/install_tree.h"

namespace orn::Updater {

Uninstaller::Uninstaller(Controller& controller, Installation& inst, Directories& dirs,
                         FileVerifier& check)
    : controller_(controller), inst_(inst), dirs_(dirs), check_(check) {}

void Uninstaller::uninstall(const std::string& module) {
    SQLite3& db = inst_.db.sql();
    controller_.begin_task("Uninstalling " + module + "...", false, 0, false);
    // Every directory holding installed files is counted, so that exactly
    // the ones our deletions empty are removed.
    dirs_.count_dirs(dirs_.installed_dirs(), "installed");

    SQLite3::Transaction transaction(db, true);
    Schema::create_installed_delete_trigger(db);
    std::vector<std::string>& modules = inst_.config.modules;
    if (module != "*") {
        SQLite3::Statement remove(db, "DELETE FROM installed WHERE module = ?");
        remove.bind_text(module);
        remove.step();
        modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    } else {
        db.exec("DELETE FROM installed");
        modules.clear();
    }
    const int removed = db.changes();
    controller_.log_info("Uninstalled %d files", removed);
    files_removed_ += static_cast<uint64_t>(removed);
    Schema::drop_installed_delete_trigger(db);
}

std::vector<std::string> Uninstaller::installed_modules() {
    std::vector<std::string> modules = inst_.config.modules;
    std::vector<std::string> installed;
    inst_.db.installed_modules(installed);
    for (std::string& module : installed) {
        if (std::find(modules.begin(), modules.end(), module) == modules.end())
            modules.push_back(std::move(module));
    }
    return modules;
}

void Uninstaller::register_functions(SQLite3& db) {
    db.create_function("delete_installed", 4,
                       [this](SQLite3::FunctionCall& call) { delete_installed(call); });
}

void Uninstaller::delete_installed(SQLite3::FunctionCall& call) noexcept {
    // The row goes in any case; a file that cannot be handled stays on disk
    // and the log says why. Nothing may escape: an exception would abort the
    // whole DELETE and bring back rows whose files are already gone, so even
    // a log that cannot be written is swallowed here.
    try {
        const std::string filename = call.text(0);
        const uint64_t size = static_cast<uint64_t>(call.int64(1));
        const std::string hash = call.text(2);
        uint64_t filetime = static_cast<uint64_t>(call.int64(3));
        try {
            require_installable_name(filename);
            if (check_.check_file(filename, size, filetime, hash)) {
                controller_.log_info("DELETE %s", printable(filename).c_str());
                controller_.run_with_retry([&] { inst_.tree.get().remove_file(filename); });
                dirs_.release_dir(dirs_.installed_dirs(), parent_path(filename));
            } else {
                const InstallTree::Entry there = inst_.tree.get().stat(filename);
                if (there.kind == InstallTree::Kind::blocked)
                    log_behind_link(controller_, filename, there);
                else if (there.kind != InstallTree::Kind::absent)
                    dirs_.backup(filename);
            }
        } catch (const UserCancelled&) {
            controller_.log_info("Cancel ignored");
        } catch (const std::exception& e) {
            controller_.log_error("%s", e.what());
        }
    } catch (...) {
    }
    call.result_int(0);
}

}  // namespace orn::Updater
