// The highest catalogue serial an installation has accepted for each branch,
// in its database, so that an older signed catalogue replayed later is
// refused. Functions on a connection the caller owns; its thread only.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite3.h"
#include "platform/path.h"

namespace orn::Updater::AcceptedCatalogues {

// 0 when the branch has no row or the table does not exist yet.
// SQLite3::Error on other failures.
uint64_t highest_serial(SQLite3& db, const std::string& branch);
// The same for the database file of `base_dir`, read without creating it:
// 0 when there is no file. SQLite3::Error when it cannot be read.
uint64_t highest_serial_in(const PathString& base_dir, const std::string& branch);
// Creates the table when missing and raises the branch's serial to
// `serial` (never lowers it). SQLite3::Error on failure.
void record(SQLite3& db, const std::string& branch, uint64_t serial);
// The same in the database file of `base_dir`, which must exist: false,
// with nothing written, when there is no file. SQLite3::Error on failure.
bool record_in(const PathString& base_dir, const std::string& branch, uint64_t serial);

}  // namespace orn::Updater::AcceptedCatalogues
