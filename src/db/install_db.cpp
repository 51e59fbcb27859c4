/*
 * Wraps the SQLite connection to one installation file: opening adds the schema and the caller's
 * setup, an orderly close compacts the file, and failures that cannot be thrown go to the
 * controller's log.
 */
#include "db/install_db.h"

#include "db/schema.h"

namespace orn::Updater {

InstallDb::InstallDb(Controller& controller) {
    // Holds the controller by reference, so the controller must outlive this object.
    sql_.set_failure_log(
        [&controller](const std::string& message) { controller.log_error("%s", message.c_str()); });
}

InstallDb::~InstallDb() {
    sql_.close();
}

void InstallDb::open(const PathString& base_dir, const std::function<void(SQLite3&)>& on_open) {
    open_file(join_path(base_dir, to_native(kFileName)), on_open);
}

void InstallDb::open_file(const PathString& path, const std::function<void(SQLite3&)>& on_open) {
    sql_.open(path);
    try {
        // The schema comes first, so on_open can count on the installed table.
        Schema::create_installed(sql_);
        if (on_open) on_open(sql_);
    } catch (...) {
        // A file that is no database (or cannot be written) must not stay
        // attached half-opened.
        sql_.close();
        throw;
    }
}

void InstallDb::close() {
    if (!sql_.is_open()) return;
    sql_.exec("VACUUM");
    sql_.close();
}

void InstallDb::installed_modules(std::vector<std::string>& modules) {
    modules.clear();
    SQLite3::Statement select(sql_, "SELECT DISTINCT module FROM installed");
    while (select.step()) modules.push_back(select.column_text());
}

}  // namespace orn::Updater
