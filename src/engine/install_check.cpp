#include "engine/install_check.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "engine/installed_name.h"
#include "platform/install_tree.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// Hashing reads through one fixed buffer so memory does not grow with file
// size; a quarter MiB keeps the read calls few without hurting latency.
constexpr uint32_t kHashChunk = 0x40000;

}  // namespace

InstallCheck::InstallCheck(Controller& controller, BaseTree& tree, InstallDb& db)
    : controller_(controller), tree_(tree), db_(db) {}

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
        std::string filename;
        std::string filehash;
        try {
            while (select.step()) {
                int64_t size = 0;
                int64_t time = 0;
                select.column_text(filename).column_int64(size).column_text(filehash).column_int64(
                    time);
                uint64_t filetime = static_cast<uint64_t>(time);
                const bool ok =
                    check_file(filename, static_cast<uint64_t>(size), filetime, filehash);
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

bool InstallCheck::check_file(const std::string& name, uint64_t size, uint64_t& filetime,
                              const std::string& hash) {
    controller_.sleep(0);
    if (!is_installable_name(name)) return false;
    // One attribute query relative to the folder of the previous file: a
    // check of an unchanged installation should cost no more. The leaf is
    // not followed, so a link is no file here.
    const InstallTree::Entry now = tree_.get().stat(name);
    if (now.kind != InstallTree::Kind::file || now.size != size) return false;
    if (filetime != 0 && filetime == now.filetime) return true;
    if (!check_hash(name, hash)) return false;
    filetime = now.filetime;
    return true;
}

bool InstallCheck::check_hash(const std::string& name, const std::string& hash) {
    if (!is_installable_name(name)) return false;
    try {
        const std::unique_ptr<Reader> reader = tree_.get().open_read(name);
        return hash_of(*reader) == hash;
    } catch (const std::runtime_error&) {
        // Unreadable counts as changed; a cancel is no runtime_error and passes.
        return false;
    }
}

std::string InstallCheck::hash_of(Reader& reader) {
    NullWriter sink;
    Sha256Writer hasher(sink);
    // Left uninitialised: most installed files are far smaller than it.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kHashChunk);
    for (;;) {
        controller_.sleep(0);
        const uint32_t n = reader.read(buffer.get(), kHashChunk);
        if (n == 0) break;
        hasher.write(buffer.get(), n);
    }
    return hasher.hex_digest();
}

}  // namespace orn::Updater
