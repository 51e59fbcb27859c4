#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace orn::Updater {

namespace {

constexpr const char* kCreateTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS installed_delete AFTER DELETE ON installed BEGIN SELECT "
    "delete_installed(OLD.filename, OLD.filesize, OLD.filehash, OLD.filetime); END";

}  // namespace

void Engine::uninstall(const std::string& module) {
    controller_.begin_task("Uninstalling " + module + "...", false, 0, false);
    // Every directory holding installed files is counted, so that exactly
    // the ones our deletions empty are removed.
    count_dirs(installed_dirs_, "installed");

    SQLite3::Transaction transaction(*db_, true);
    db_->exec(kCreateTrigger);
    std::vector<std::string>& modules = config_.modules;
    if (module != "*") {
        SQLite3::Statement remove(*db_, "DELETE FROM installed WHERE module = ?");
        remove.bind_text(module);
        remove.step();
        modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    } else {
        db_->exec("DELETE FROM installed");
        modules.clear();
    }
    const int removed = sqlite3_changes(db_->handle());
    controller_.log_info("Uninstalled %d files", removed);
    db_->exec("DROP TRIGGER installed_delete");
}

void Engine::delete_installed(SQLite3::FunctionCall& call) {
    const std::string filename = call.text(0);
    const uint64_t size = static_cast<uint64_t>(call.int64(1));
    const std::string hash = call.text(2);
    uint64_t filetime = static_cast<uint64_t>(call.int64(3));
    // The row goes in any case; a file that cannot be handled stays on disk
    // and the log says why. An exception must not abort the DELETE.
    try {
        const PathString path = installed_path(filename);
        if (check_file(path, size, filetime, hash)) {
            controller_.log_info("DELETE %s", filename.c_str());
            controller_.run_with_retry([&path] { delete_file(path); });
            release_dir(installed_dirs_, parent_path(filename), base_dir_);
        } else if (path_exists(path)) {
            backup(filename);
        }
    } catch (const UserCancelled&) {
        controller_.log_info("Cancel ignored");
    } catch (const std::exception& e) {
        controller_.log_error("%s", e.what());
    }
    call.result_int(0);
}

}  // namespace orn::Updater
