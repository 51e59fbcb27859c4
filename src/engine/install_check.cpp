#include "engine/install_check.h"

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/schema.h"
#include "engine/pending_checks.h"
#include "install/installed_name.h"
#include "platform/install_tree.h"
#include "platform/stat_ahead.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// Smaller files are hashed on this thread: handing one to a worker and
// taking its result back costs about as much as hashing it.
constexpr int64_t kPoolMinSize = 512 * 1024;
// Rows read ahead of the one being judged, so that the stat threads never
// wait for this one.
constexpr size_t kRowsAhead = 2048;

}  // namespace

InstallCheck::InstallCheck(Controller& controller, BaseTree& tree, InstallDb& db,
                           FileVerifier& verifier)
    : controller_(controller), tree_(tree), db_(db), verifier_(verifier) {}

uint32_t InstallCheck::check_install() {
    SQLite3& db = db_.sql();
    uint64_t total = 0;
    {
        SQLite3::Statement count(db, "SELECT COUNT(), SUM(filesize) FROM installed");
        if (count.step()) total = static_cast<uint64_t>(count.column_int64());
    }
    files_checked_ = 0;
    controller_.begin_task("Checking install...", true, total, false);

    Schema::recreate_checked(db);

    CheckTally results;
    bool cancelled = false;
    {
        // Commits also on unwinding: a check result is worth keeping.
        SQLite3::Transaction transaction(db, true);
        // Rowid order: the rows written form a prefix of it, which is what a
        // cancelled check needs to know.
        SQLite3::Statement select(
            db,
            "SELECT rowid, filename, filesize, filehash, filetime FROM installed ORDER BY rowid");
        CheckedTable table(controller_, db, results);
        try {
            PendingChecks pending(controller_, table);
            // The files are looked at on other threads, a few thousand rows
            // ahead of this one, which reads the rows and judges them in order.
            StatAhead stats(tree_.get().base());
            struct Ahead {
                CheckRow row;
                uint64_t size = 0;
                bool installable = false;
            };
            std::deque<Ahead> ahead;
            const auto judge_front = [&] {
                Ahead& a = ahead.front();
                CheckRow& row = a.row;
                controller_.sleep(0);
                const FileVerifier::Look look =
                    a.installable ? FileVerifier::judge(stats.next(), a.size, row.filetime)
                                  : FileVerifier::Look::changed;
                if (look == FileVerifier::Look::hash &&
                    a.size >= static_cast<uint64_t>(kPoolMinSize)) {
                    // Opened here: the tree and its folder cache are this thread's.
                    std::unique_ptr<Reader> reader = verifier_.open(row.filename);
                    pending.hash(std::move(row), std::move(reader));
                } else if (look == FileVerifier::Look::hash) {
                    row.ok = verifier_.check_hash(row.filename, row.hash);
                    pending.settled(std::move(row));
                } else {
                    row.ok = look == FileVerifier::Look::trusted;
                    pending.settled(std::move(row));
                }
                ahead.pop_front();
            };
            while (select.step()) {
                Ahead a;
                CheckRow& row = a.row;
                int64_t size = 0;
                select.column_int64(row.rowid)
                    .column_text(row.filename)
                    .column_int64(size)
                    .column_text(row.hash)
                    .column_int64(row.recorded);
                row.filetime = static_cast<uint64_t>(row.recorded);
                a.size = static_cast<uint64_t>(size);
                a.installable = is_installable_name(row.filename);
                if (a.installable) stats.add(row.filename);
                ahead.push_back(std::move(a));
                if (ahead.size() > kRowsAhead) judge_front();
            }
            while (!ahead.empty()) judge_front();
            pending.finish();
        } catch (const UserCancelled&) {
            cancelled = true;
        }
    }

    // `checked` holds only the rows whose filetime changes: writing back a
    // row that was confirmed with its recorded time would store the same
    // value again, and for an unchanged installation that was most of the
    // database work of a check.
    if (results.rewrite) {
        db.exec(
            "UPDATE installed SET filetime = (SELECT filetime FROM checked WHERE "
            "checked.filename = installed.filename) WHERE filename IN (SELECT filename FROM "
            "checked)");
    }
    // Rows the loop never reached, or whose hash it never collected, are
    // unverified: NULL.
    if (cancelled) {
        SQLite3::Statement unreached(db, "UPDATE installed SET filetime = NULL WHERE rowid > ?");
        unreached.bind_int64(results.written ? results.last_rowid : INT64_MIN);
        unreached.step();
    }
    Schema::drop_checked(db);
    if (cancelled) throw UserCancelled();

    files_checked_ = total;
    controller_.log_info("%d files are changed or missing.", static_cast<int>(results.changed));
    return results.changed;
}

}  // namespace orn::Updater
