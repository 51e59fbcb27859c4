#include "engine/planner.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "engine/installed_name.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace orn::Updater {

Planner::Planner(Controller& controller, const PathString& base_dir, InstallDb& db,
                 Directories& dirs)
    : controller_(controller), base_dir_(base_dir), db_(db), dirs_(dirs) {}

void Planner::remove_obsolete() {
    SQLite3& db = db_.sql();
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
        std::string filename;
        while (select.step()) {
            int64_t filetime = 0;
            select.column_text(filename).column_int64(filetime);
            controller_.log_debug("DELETE %s", printable(filename).c_str());
            PathString path;
            try {
                path = installed_path(base_dir_, filename);
            } catch (const std::runtime_error& e) {
                // Nothing outside the installation is touched; the row goes.
                controller_.log_error("Can't remove obsolete file: %s", e.what());
            }
            if (!path.empty()) {
                if (filetime != 0) {
                    // Vouched for by the check that preceded this run.
                    controller_.run_with_retry([&path] { delete_file(path); });
                } else if (path_exists(path)) {
                    dirs_.backup(filename);
                }
                dirs_.release_dir(dirs_.installed_dirs(), parent_path(filename), base_dir_);
            }
            forget.bind_text(filename);
            forget.step();
            forget.reset();
        }
    }
    Schema::drop_to_remove(db);
}

void Planner::drop_plan_tables() {
    Schema::drop_plan_tables(db_.sql());
}

}  // namespace orn::Updater
