// Every table, index and trigger of the installation database, persistent
// and per run, in one place. The texts are fixed SQL; callers never build
// schema SQL of their own. Each function runs its statements on `db` and
// throws SQLite3::Error on failure.
#pragma once

#include "db/sqlite3.h"

namespace orn::Updater::Schema {

// installed: one row per installed file; with its two indexes. Safe to
// repeat (IF NOT EXISTS), so every open runs it.
void create_installed(SQLite3& db);
// The indexes of installed; an update drops them at its end and the next
// open brings them back.
void drop_installed_indexes(SQLite3& db);

// target_files: the files of the version being installed, from the zipdb.
// Recreated empty.
void recreate_target_files(SQLite3& db);
// to_install: the target files that differ from the installation, with
// lookups by hash and size. Recreated empty.
void recreate_to_install(SQLite3& db);
// to_remove: installed files the target lacks or changes. Recreated empty.
void recreate_to_remove(SQLite3& db);
void drop_to_remove(SQLite3& db);
// checked: the filetime each examined file keeps. Recreated empty.
void recreate_checked(SQLite3& db);
void drop_checked(SQLite3& db);

// The trigger that hands every deleted installed row to delete_installed.
void create_installed_delete_trigger(SQLite3& db);
void drop_installed_delete_trigger(SQLite3& db);

// downloaded: the verified files staged in the downloads folder; persistent.
// Safe to repeat. The drop is for a downloads folder that vanished.
void create_downloaded(SQLite3& db);
void drop_downloaded(SQLite3& db);
// The trigger that hands every deleted downloaded row to delete_download,
// present only while planning deletes stale rows.
void create_downloaded_delete_trigger(SQLite3& db);
void drop_downloaded_delete_trigger(SQLite3& db);
// to_download: the files still to be fetched. Recreated empty; its lookup
// by size is made once the table is filled. The drop removes both.
void recreate_to_download(SQLite3& db);
void create_to_download_index(SQLite3& db);
void drop_to_download(SQLite3& db);

// setup: the runtime installers and the file hash each last ran for;
// persistent. Safe to repeat.
void create_setup(SQLite3& db);
// to_setup: the installers to run now, with the current hash of each file.
// Recreated empty; the drop is safe to repeat.
void recreate_to_setup(SQLite3& db);
void drop_to_setup(SQLite3& db);

// accepted_catalogues: per branch, the highest catalogue serial this
// installation accepted; persistent. Safe to repeat.
void create_accepted_catalogues(SQLite3& db);

// The planning objects of an update and the installed indexes, in the order
// an update's end drops them. Safe to repeat.
void drop_plan_tables(SQLite3& db);

}  // namespace orn::Updater::Schema
