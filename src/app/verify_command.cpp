// "verify": the installation check of a repair, offline and read-only. The
// check records its verdicts in the database, so it runs on a copy of the
// database in the private temporary folder; the installation gets nothing
// but the log's lines. No server is asked and no elevation is needed.
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "platform/file_system.h"
#include "platform/install_tree.h"

namespace orn::Updater {

uint32_t Application::run_verify() {
    find_base_dir();
    start_log();
    engine_.load_config();
    const PathString db = join_path(engine_.base_dir(), to_native(InstallDb::kFileName));
    if (!is_regular_file(db))
        throw std::runtime_error("Nothing to verify in " + path_utf8(engine_.base_dir()) + ": no " +
                                 InstallDb::kFileName);
    const PathString copy = new_temp_file("chk");
    copy_file(db, copy);
    engine_.open_db_file(copy);
    const uint32_t changed = engine_.check_install();

    InstallTree& tree = engine_.installation().tree.get();
    SQLite3& sql = engine_.installation().db.sql();
    {
        SQLite3::Statement select(
            sql, "SELECT filename FROM installed WHERE filetime IS NULL ORDER BY filename");
        while (select.step()) {
            const std::string name = select.column_text();
            const bool missing = tree.stat(name).kind == InstallTree::Kind::absent;
            controller_.show_result((missing ? "Missing: " : "Changed: ") + printable(name));
        }
    }
    // The copy is thrown away: no VACUUM for it.
    sql.close();
    const uint64_t checked = engine_.tally().files_checked;
    if (changed == 0) {
        controller_.show_result("All " + std::to_string(checked) + " files intact.");
        return 0;
    }
    controller_.show_result(std::to_string(changed) + " of " + std::to_string(checked) +
                            " files changed or missing; \"repair\" restores them.");
    return 1;
}

}  // namespace orn::Updater
