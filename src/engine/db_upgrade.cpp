/*
 * Builds the installed table from the previous updater's manifest, then restores file times from
 * its cache so that unchanged files need no new hashing. The steps share the open database and the
 * loaded manifest, so upgrade_db() fixes their order: rows first, times next, then the removal of
 * the updater's rows. The configuration is saved only after the database is closed.
 */
#include "engine/db_upgrade.h"

#include <stdexcept>

#include "engine/file_info_parser.h"
#include "platform/install_tree.h"
#include "platform/unzip.h"

namespace orn::Updater {

namespace {

// The previous updater's executables: its own name on Windows and on POSIX,
// and the helper it applied itself with.
const char* const kUpdaterRows[] = {"bin/ZYT_updater.exe", "bin/ZYT_update_apply.exe",
                                    "bin/ZYT_updater"};
const char kApplyHelper[] = "bin/ZYT_update_apply.exe";
const char kCacheMember[] = "filecache.json";

}  // namespace

DbUpgrade::DbUpgrade(Controller& controller, Installation& inst, TargetManifest& manifest,
                     EngineCalls calls)
    : controller_(controller), inst_(inst), manifest_(manifest), calls_(std::move(calls)) {}

void DbUpgrade::upgrade_db(const PathString& old_zipdb, const PathString& old_cache) {
    controller_.log_info("Upgrading database...");
    // Loaded before the database is opened, so a missing manifest ends the upgrade with no
    // database or configuration file created.
    manifest_.load(old_zipdb);
    calls_.open_db();
    register_all_modules();
    import_filecache(old_cache);
    // Must follow the registration, which would otherwise insert these rows again from the
    // manifest.
    forget_updater_files();
    // Needs the manifest still loaded, and must precede the save for the version and launch to
    // reach the disk.
    manifest_.take_version();
    inst_.db.close();
    calls_.save_config();
    manifest_.close();
    controller_.log_info("Successfully upgraded.");
}

void DbUpgrade::register_all_modules() {
    SQLite3& sql = inst_.db.sql();
    // With false, an exception before commit() rolls back the rows of every module.
    SQLite3::Transaction transaction(sql, false);
    SQLite3::Statement insert(
        sql,
        "INSERT OR REPLACE INTO installed (module, filename, filesize, filehash) VALUES "
        "(?, ?, ?, ?)");
    for (const std::string& module : inst_.config.modules)
        manifest_.add_module_files(module, insert, false);
    transaction.commit();
}

void DbUpgrade::import_filecache(const PathString& path) {
    UnzipFile archive;
    try {
        archive.open(path);
    } catch (const FileOpenError&) {
        // No cache is a normal case: every filetime stays NULL.
        return;
    }
    try {
        // Held by pointer so that the reader can be opened in the inner try, where a missing
        // member is silent, and used after it.
        std::unique_ptr<UnzipReader> member;
        try {
            member = std::make_unique<UnzipReader>(archive, kCacheMember);
        } catch (const FileOpenError&) {
            return;
        }
        SQLite3& sql = inst_.db.sql();
        // With true, the transaction also commits while an exception unwinds, so entries applied
        // before a parse error keep their times.
        SQLite3::Transaction transaction(sql, true);
        SQLite3::Statement update(sql, "UPDATE installed SET filetime = ? WHERE filename = ?");
        FileInfoParser parser(
            [&](const FileInfoParser::Info& info) {
                // Zero stands for no known time; check_file() would hash such a file anyway.
                if (info.filetime == 0) return;
                // Not through a link: only a file of the installation itself
                // may be vouched for.
                const InstallTree::Entry now = inst_.tree.get().stat(info.filename);
                // An entry whose size is off by one byte, or whose time differs at all, leaves the
                // row NULL. A match updates only an existing row, so a cached file outside the
                // manifest gains none.
                if (now.kind != InstallTree::Kind::file ||
                    now.size != static_cast<uint64_t>(info.filesize) ||
                    now.filetime != static_cast<uint64_t>(info.filetime))
                    return;
                update.bind_int64(info.filetime).bind_text(info.filename);
                update.step();
                // Readies the statement for the next entry.
                update.reset();
            },
            kCacheMember);
        parser.parse(*member);
    } catch (const std::runtime_error& e) {
        // Without the cache every file is hashed by the next check: slower,
        // never wrong.
        controller_.show_error(e.what());
    }
}

void DbUpgrade::forget_updater_files() {
    SQLite3& sql = inst_.db.sql();
    // The names are constants without quotes, so they can be put straight into the SQL text.
    for (const char* name : kUpdaterRows)
        sql.exec(std::string("DELETE FROM installed WHERE filename='") + name + "'");
    inst_.tree.get().remove_file(kApplyHelper);
}

}  // namespace orn::Updater
