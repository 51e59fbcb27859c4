/*
 * Removes from disk and from the `installed` table what the target no longer has, and drops the
 * tables used for planning. The list of files is first computed in SQL into a temporary table,
 * then walked row by row, handling the file before its row is deleted. `target_files` must be
 * filled before the removal and dropped only after it.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace orn::Updater {

void Engine::remove_obsolete() {
    controller_.begin_task("Removing obsolete files...", false, 0, false);
    // A run that threw before the final drop leaves this table on the connection, and the create
    // below would then fail.
    db_->exec("DROP TABLE IF EXISTS to_remove");
    db_->exec("CREATE TEMP TABLE to_remove(filename TEXT PRIMARY KEY, filetime INTEGER)");
    // A file absent from the target joins to a NULL hash. With installed hash h1, a target hash of
    // h2 lists the file, while h1 leaves it alone.
    db_->exec(
        "INSERT INTO to_remove SELECT installed.filename, installed.filetime  FROM installed LEFT "
        "OUTER JOIN target_files ON installed.filename = target_files.filename  WHERE "
        "target_files.filehash IS NULL OR target_files.filehash != installed.filehash");

    {
        // Each forgotten row mirrors a file already gone: keep them on failure.
        // Declared first so that the statements are finalized before it ends.
        SQLite3::Transaction transaction(*db_, true);
        SQLite3::Statement select(*db_, "SELECT filename, filetime FROM to_remove");
        SQLite3::Statement forget(*db_, "DELETE FROM installed WHERE filename = ?");
        std::string filename;
        while (select.step()) {
            int64_t filetime = 0;
            select.column_text(filename).column_int64(filetime);
            controller_.log_debug("DELETE %s", filename.c_str());
            // Stays empty when the name is rejected, which skips all disk work below but still
            // forgets the row.
            PathString path;
            try {
                path = installed_path(filename);
            } catch (const std::runtime_error& e) {
                // Nothing outside the installation is touched; the row goes.
                controller_.log_error("Can't remove obsolete file: %s", e.what());
            }
            if (!path.empty()) {
                // A NULL time reads as 0, so such a file is backed up instead of deleted.
                if (filetime != 0) {
                    // Vouched for by the check that preceded this run.
                    controller_.run_with_retry([&path] { delete_file(path); });
                } else if (path_exists(path)) {
                    backup(filename);
                }
                release_dir(installed_dirs_, parent_path(filename), base_dir_);
            }
            forget.bind_text(filename);
            forget.step();
            // SQLite needs the reset before the next name can be bound.
            forget.reset();
        }
    }
    // Waits until the block has finalized the select, as SQLite won't drop a table still being
    // read.
    db_->exec("DROP TABLE to_remove");
}

// Can be repeated, since each drop tolerates a missing object.
void Engine::drop_plan_tables() {
    db_->exec("DROP INDEX IF EXISTS installed_by_mod");
    db_->exec("DROP INDEX IF EXISTS installed_by_hash");
    db_->exec("DROP TABLE IF EXISTS to_install");
    db_->exec("DROP INDEX IF EXISTS target_by_hash");
    db_->exec("DROP TABLE IF EXISTS target_files");
}

}  // namespace orn::Updater
