#include "engine/install_check.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "engine/installed_name.h"
#include "platform/base_directory.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// Hashing reads through one fixed buffer so memory does not grow with file
// size; a quarter MiB keeps the read calls few without hurting latency.
constexpr uint32_t kHashChunk = 0x40000;

// The verdict on a file whose current size and time are known; `path` gives
// the full path, built only when the file has to be read.
template <typename PathFn>
bool judge_file(InstallCheck& check, uint64_t current_size, uint64_t current_time, uint64_t size,
                uint64_t& filetime, const std::string& hash, const PathFn& path) {
    if (current_size != size) return false;
    if (filetime != 0 && filetime == current_time) return true;
    if (!check.check_hash(path(), hash)) return false;
    filetime = current_time;
    return true;
}

}  // namespace

InstallCheck::InstallCheck(Controller& controller, const PathString& base_dir, InstallDb& db)
    : controller_(controller), base_dir_(base_dir), db_(db) {}

uint32_t InstallCheck::check_install() {
    SQLite3& db = db_.sql();
    uint64_t total = 0;
    {
        SQLite3::Statement count(db, "SELECT COUNT(), SUM(filesize) FROM installed");
        if (count.step()) total = static_cast<uint64_t>(count.column_int64());
    }
    controller_.begin_task("Checking install...", true, total, false);

    Schema::recreate_checked(db);

    uint32_t changed = 0;
    bool cancelled = false;
    // Whether writing the results back would change any row.
    bool rewrite = false;
    {
        // Commits also on unwinding: a check result is worth keeping.
        SQLite3::Transaction transaction(db, true);
        SQLite3::Statement select(db,
                                  "SELECT filename, filesize, filehash, filetime FROM installed");
        SQLite3::Statement insert(
            db, "INSERT OR REPLACE INTO checked(filename, filetime) VALUES(?, ?)");
        // Queried relative to the open base directory: a check of an unchanged
        // installation is one attribute query per file and should cost no more.
        const BaseDirectory base(base_dir_);
        std::string filename;
        std::string filehash;
        try {
            while (select.step()) {
                int64_t size = 0;
                int64_t time = 0;
                select.column_text(filename).column_int64(size).column_text(filehash).column_int64(
                    time);
                uint64_t filetime = static_cast<uint64_t>(time);
                // The same test as check_file, with its cancellation point.
                controller_.sleep(0);
                uint64_t current_size = 0;
                uint64_t current_time = 0;
                const bool ok = is_installable_name(filename) &&
                                base.file_info(filename, &current_size, &current_time) &&
                                judge_file(*this, current_size, current_time,
                                           static_cast<uint64_t>(size), filetime, filehash, [&] {
                                               return join_path(base_dir_, to_native(filename));
                                           });
                if (!ok || time == 0 || filetime != static_cast<uint64_t>(time)) rewrite = true;
                insert.bind_text(filename);
                if (ok) {
                    insert.bind_int64(static_cast<int64_t>(filetime));
                } else {
                    insert.bind_null();
                    ++changed;
                }
                controller_.add_progress(1);
                insert.step();
                insert.reset();
            }
        } catch (const UserCancelled&) {
            cancelled = true;
        }
    }

    // Rows the loop never reached find no match and become NULL: unverified.
    // When every file was confirmed with its recorded time the rewrite would
    // store the same values again, and it is the dearest step of a check of
    // an unchanged installation: skip it then.
    if (cancelled || rewrite) {
        db.exec(
            "UPDATE installed SET filetime = (SELECT filetime FROM checked WHERE "
            "checked.filename = installed.filename)");
    }
    Schema::drop_checked(db);
    if (cancelled) throw UserCancelled();

    controller_.log_info("%d files are changed or missing.", static_cast<int>(changed));
    return changed;
}

bool InstallCheck::check_file(const PathString& path, uint64_t size, uint64_t& filetime,
                              const std::string& hash) {
    controller_.sleep(0);
    uint64_t current_size = 0;
    uint64_t current_time = 0;
    if (!get_file_info(path, &current_size, &current_time)) return false;
    return judge_file(*this, current_size, current_time, size, filetime, hash,
                      [&path]() -> const PathString& { return path; });
}

bool InstallCheck::check_hash(const PathString& path, const std::string& hash) {
    try {
        NullWriter sink;
        Sha256Writer hasher(sink);
        FileReader reader(path);
        // Left uninitialised: most installed files are far smaller than it.
        const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kHashChunk);
        for (;;) {
            controller_.sleep(0);
            const uint32_t n = reader.read(buffer.get(), kHashChunk);
            if (n == 0) break;
            hasher.write(buffer.get(), n);
        }
        return hasher.hex_digest() == hash;
    } catch (const std::runtime_error&) {
        // Unreadable counts as changed; a cancel is no runtime_error and passes.
        return false;
    }
}

}  // namespace orn::Updater
