/*
 * Runs the fixed DDL of the installation database, each function passing literal SQL to exec,
 * whose exception reports a failing statement. Tables made without TEMP stay in the file and use
 * IF NOT EXISTS, which leaves an existing table as it is, so a column changed here does not reach
 * databases already created. TEMP tables and triggers belong to the connection and vanish when it
 * closes; the recreate functions drop such a table first, so it starts with no rows. SQLite
 * refuses to drop a table while a SELECT of the same connection is still reading it, so finish or
 * reset such statements first.
 */
#include "db/schema.h"

namespace orn::Updater::Schema {

void create_installed(SQLite3& db) {
    // NOT NULL is spelled out because SQLite otherwise lets NULL into a TEXT primary key. The
    // length in CHAR(96) is not enforced.
    db.exec(
        "CREATE TABLE IF NOT EXISTS installed( filename TEXT PRIMARY KEY NOT NULL, filesize "
        "INTEGER NOT NULL, filehash CHAR(96) NOT NULL, filetime INTEGER, module TEXT)");
    db.exec("CREATE INDEX IF NOT EXISTS installed_by_mod ON installed(module)");
    db.exec("CREATE INDEX IF NOT EXISTS installed_by_hash ON installed(filehash)");
}

void drop_installed_indexes(SQLite3& db) {
    db.exec("DROP INDEX IF EXISTS installed_by_mod");
    db.exec("DROP INDEX IF EXISTS installed_by_hash");
}

void recreate_target_files(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS target_files");
    db.exec(
        "CREATE TEMP TABLE IF NOT EXISTS target_files( filename TEXT PRIMARY KEY NOT NULL, "
        "filesize INTEGER NOT NULL, filehash CHAR(96) NOT NULL, module TEXT)");
    // Dropping the table above dropped its old index too, so this builds a new one.
    db.exec("CREATE INDEX IF NOT EXISTS target_by_hash ON target_files(filehash)");
}

void recreate_to_install(SQLite3& db) {
    db.exec(
        "DROP TABLE IF EXISTS to_install;CREATE TEMP TABLE to_install(  filename TEXT PRIMARY "
        "KEY NOT NULL,  filesize INTEGER,  filehash CHAR(96),  module TEXT)");
    db.exec("CREATE INDEX to_install_by_hash ON to_install(filehash)");
    db.exec("CREATE INDEX to_install_by_size ON to_install(filesize)");
}

void recreate_to_remove(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS to_remove");
    db.exec("CREATE TEMP TABLE to_remove(filename TEXT PRIMARY KEY, filetime INTEGER)");
}

// Without IF EXISTS a missing table is an error, so recreate_to_remove must have run on this
// connection.
void drop_to_remove(SQLite3& db) {
    db.exec("DROP TABLE to_remove");
}

void recreate_checked(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS checked");
    db.exec("CREATE TEMP TABLE checked(filename TEXT PRIMARY KEY, filetime INTEGER)");
}

void drop_checked(SQLite3& db) {
    db.exec("DROP TABLE checked");
}

void create_installed_delete_trigger(SQLite3& db) {
    // TEMP keeps the trigger out of the file: functions registered through create_function are
    // refused to stored triggers. SQLite looks delete_installed up when a DELETE on installed is
    // prepared, so it must be registered by then.
    db.exec(
        "CREATE TEMP TRIGGER IF NOT EXISTS installed_delete AFTER DELETE ON installed BEGIN "
        "SELECT delete_installed(OLD.filename, OLD.filesize, OLD.filehash, OLD.filetime); END");
}

void drop_installed_delete_trigger(SQLite3& db) {
    db.exec("DROP TRIGGER installed_delete");
}

void create_downloaded(SQLite3& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS downloaded(  filename TEXT PRIMARY KEY NOT NULL,  filesize "
        "INTEGER,  filehash CHAR(96),  filetime INTEGER)");
}

void drop_downloaded(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS downloaded");
}

void create_downloaded_delete_trigger(SQLite3& db) {
    db.exec(
        "CREATE TEMP TRIGGER IF NOT EXISTS downloaded_delete AFTER DELETE ON downloaded BEGIN "
        "SELECT delete_download(OLD.filename); END");
}

void drop_downloaded_delete_trigger(SQLite3& db) {
    db.exec("DROP TRIGGER downloaded_delete");
}

void recreate_to_download(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS to_download");
    db.exec(
        "CREATE TEMP TABLE IF NOT EXISTS to_download(filename TEXT PRIMARY KEY, filehash "
        "CHAR(96), filesize INTEGER)");
}

void create_to_download_index(SQLite3& db) {
    db.exec("CREATE INDEX IF NOT EXISTS to_download_by_size ON to_download(filesize)");
}

void drop_to_download(SQLite3& db) {
    // The index goes first, because dropping the table would take it along and this statement
    // would then fail. For the same reason create_to_download_index must have run.
    db.exec("DROP INDEX to_download_by_size");
    db.exec("DROP TABLE to_download");
}

void create_setup(SQLite3& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS setup(filename TEXT PRIMARY KEY, parameters TEXT, filehash "
        "CHAR(96))");
}

void recreate_to_setup(SQLite3& db) {
    drop_to_setup(db);
    db.exec(
        "CREATE TEMP TABLE IF NOT EXISTS to_setup(filename TEXT PRIMARY KEY, parameters TEXT, "
        "filehash CHAR(96))");
}

void drop_to_setup(SQLite3& db) {
    db.exec("DROP TABLE IF EXISTS to_setup");
}

void create_accepted_catalogues(SQLite3& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS accepted_catalogues(branch TEXT PRIMARY KEY NOT NULL, serial "
        "INTEGER NOT NULL)");
}

void drop_plan_tables(SQLite3& db) {
    drop_installed_indexes(db);
    db.exec("DROP TABLE IF EXISTS to_install");
    db.exec("DROP INDEX IF EXISTS target_by_hash");
    db.exec("DROP TABLE IF EXISTS target_files");
}

}  // namespace orn::Updater::Schema
