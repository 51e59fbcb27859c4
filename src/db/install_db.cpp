#include "engine/engine.h"
#include "platform/path.h"

namespace orn::Updater {

namespace {

constexpr const char* kDatabaseName = "autoupdate.dat";

constexpr const char* kCreateInstalled =
    "CREATE TABLE IF NOT EXISTS installed( filename TEXT PRIMARY KEY NOT NULL, filesize INTEGER "
    "NOT NULL, filehash CHAR(96) NOT NULL, filetime INTEGER, module TEXT)";
constexpr const char* kCreateByModule =
    "CREATE INDEX IF NOT EXISTS installed_by_mod ON installed(module)";
constexpr const char* kCreateByHash =
    "CREATE INDEX IF NOT EXISTS installed_by_hash ON installed(filehash)";

}  // namespace

void Engine::open_db() {
    const PathString path = join_path(base_dir_, to_native(kDatabaseName));
    db_->open(path_utf8(path));
    try {
        db_->exec(kCreateInstalled);
        db_->exec(kCreateByModule);
        db_->exec(kCreateByHash);
        register_sql_functions();
    } catch (...) {
        // A file that is no database (or cannot be written) must not stay
        // attached to the engine half-opened.
        db_->close();
        throw;
    }
}

void Engine::close_db() {
    if (!db_->is_open()) return;
    db_->exec("VACUUM");
    db_->close();
}

void Engine::installed_modules(std::vector<std::string>& modules) {
    modules.clear();
    SQLite3::Statement select(*db_, "SELECT DISTINCT module FROM installed");
    while (select.step()) modules.push_back(select.column_text());
}

}  // namespace orn::Updater
