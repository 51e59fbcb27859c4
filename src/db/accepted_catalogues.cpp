/*
 * Keeps one row per branch with the highest serial accepted. The functions on a base directory
 * find the database file and pass a short-lived connection to those that read or raise the row;
 * the path check comes first because opening could create the file.
 */
#include "db/accepted_catalogues.h"

#include <algorithm>

#include "db/install_db.h"
#include "db/schema.h"
#include "platform/file_system.h"

namespace orn::Updater::AcceptedCatalogues {

namespace {

int64_t to_sql(uint64_t serial) {
    // SQLite integers are signed; a larger serial would turn negative, so it is capped at
    // INT64_MAX.
    return static_cast<int64_t>(std::min<uint64_t>(serial, INT64_MAX));
}

}  // namespace

uint64_t highest_serial(SQLite3& db, const std::string& branch) {
    // Preparing a SELECT on a missing table would fail, so its absence is looked up first.
    SQLite3::Statement exists(
        db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'accepted_catalogues'");
    if (!exists.step()) return 0;
    SQLite3::Statement select(db, "SELECT serial FROM accepted_catalogues WHERE branch = ?");
    select.bind_text(branch);
    if (!select.step()) return 0;
    // A negative stored value counts as 0 instead of becoming a huge serial.
    return static_cast<uint64_t>(std::max<int64_t>(select.column_int64(), 0));
}

uint64_t highest_serial_in(const PathString& base_dir, const std::string& branch) {
    const PathString file = join_path(base_dir, to_native(InstallDb::kFileName));
    if (!path_exists(file)) return 0;
    SQLite3 db;
    db.open(file);
    return highest_serial(db, branch);
}

void record(SQLite3& db, const std::string& branch, uint64_t serial) {
    Schema::create_accepted_catalogues(db);
    // With 5 stored, recording 3 leaves 5.
    SQLite3::Statement upsert(
        db,
        "INSERT INTO accepted_catalogues(branch, serial) VALUES(?, ?) ON "
        "CONFLICT(branch) DO UPDATE SET serial = max(serial, excluded.serial)");
    upsert.bind_text(branch).bind_int64(to_sql(serial));
    upsert.step();
}

bool record_in(const PathString& base_dir, const std::string& branch, uint64_t serial) {
    const PathString file = join_path(base_dir, to_native(InstallDb::kFileName));
    if (!path_exists(file)) return false;
    SQLite3 db;
    db.open(file);
    record(db, branch, serial);
    return true;
}

}  // namespace orn::Updater::AcceptedCatalogues
