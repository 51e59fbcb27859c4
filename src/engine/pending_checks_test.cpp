#include "engine/pending_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "support/install_state.h"
#include "support/scripted_controller.h"
#include "support/string_reader.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using test::sha256_hex;

using orn::test::StringReader;

// Never ends: a file still being hashed when the check is cancelled.
class EndlessReader : public Reader {
  public:
    uint32_t read(void* buffer, uint32_t n) override {
        std::memset(buffer, 'e', n);
        return n;
    }
};

class PendingChecksTest : public ::testing::Test {
  protected:
    PendingChecksTest() {
        db.open(dir / "check.db");
        Schema::recreate_checked(db);
        controller.begin_task("Checking install...", true, 100, false);
    }

    // The `checked` table in the order its rows were written.
    std::vector<std::pair<std::string, int64_t>> checked() {
        std::vector<std::pair<std::string, int64_t>> rows;
        SQLite3::Statement select(
            db, "SELECT filename, IFNULL(filetime, -1) FROM checked ORDER BY rowid");
        while (select.step()) {
            std::string name;
            int64_t time = 0;
            select.column_text(name).column_int64(time);
            rows.emplace_back(name, time);
        }
        return rows;
    }

    static CheckRow row(int64_t rowid, const std::string& name, const std::string& content,
                        int64_t recorded, uint64_t now) {
        CheckRow r;
        r.rowid = rowid;
        r.filename = name;
        r.hash = sha256_hex(content);
        r.recorded = recorded;
        r.filetime = now;
        return r;
    }

    orn::test::TempDir dir;
    SQLite3 db;
    test::ScriptedController controller;
    CheckTally tally;
};

// Whatever order the workers finish in, the rows go into `checked` in the
// order they came, only where the recorded time changes, and a file that
// cannot be opened or read counts as changed like one whose hash differs.
TEST_F(PendingChecksTest, WritesInQueryOrderAndCountsUnreadableFilesAsChanged) {
    const std::string big(3 << 20, 'b');  // finishes well after the small ones
    {
        CheckedTable table(controller, db, tally);
        PendingChecks pending(controller, table);
        CheckRow same = row(1, "same", "x", 500, 500);
        same.ok = true;
        pending.settled(same);
        pending.hash(row(2, "big", big, 0, 700), std::make_unique<StringReader>(big));
        CheckRow missing = row(3, "missing", "y", 500, 500);
        pending.settled(missing);  // known at once, but written after "big"
        pending.hash(row(4, "unreadable", "z", 500, 800),
                     std::make_unique<StringReader>("z", true));
        pending.hash(row(5, "unopenable", "w", 500, 900), nullptr);
        pending.hash(row(6, "other", "expected", 500, 950),
                     std::make_unique<StringReader>("different"));
        pending.hash(row(7, "touched", "t", 500, 990), std::make_unique<StringReader>("t"));
        pending.finish();
    }
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"big", 700},       {"missing", -1}, {"unreadable", -1},
        {"unopenable", -1}, {"other", -1},   {"touched", 990}};
    EXPECT_EQ(checked(), expected);
    EXPECT_EQ(tally.changed, 4u);
    EXPECT_TRUE(tally.rewrite);
    EXPECT_EQ(tally.last_rowid, 7);
    EXPECT_DOUBLE_EQ(controller.fractions.back(), 0.07);
}

// A cancel while a file is out on a worker stops the worker and writes
// neither that file nor the settled rows queued behind it.
TEST_F(PendingChecksTest, CancelWritesNothingAfterTheFirstUncollectedHash) {
    {
        CheckedTable table(controller, db, tally);
        PendingChecks pending(controller, table);
        pending.hash(row(1, "first", "f", 0, 10), std::make_unique<StringReader>("f"));
        pending.finish();
        pending.hash(row(2, "endless", "e", 0, 20), std::make_unique<EndlessReader>());
        CheckRow after = row(3, "after", "a", 0, 30);
        after.ok = true;
        pending.settled(after);
        controller.cancel();
        EXPECT_THROW(pending.finish(), UserCancelled);
    }
    const std::vector<std::pair<std::string, int64_t>> expected = {{"first", 10}};
    EXPECT_EQ(checked(), expected);
    EXPECT_EQ(tally.last_rowid, 1);
}

}  // namespace
}  // namespace orn::Updater
