// The installation check's results on their way into the `checked` table:
// rows whose verdict is known at once and rows whose file is still being
// hashed on a worker pool, written in query order on the calling thread.
// Main (engine) thread only: the pool's workers never see the database or
// the controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "platform/ordered_results.h"
#include "platform/streams.h"

namespace orn::Updater {

// One installed row under check.
struct CheckRow {
    int64_t rowid = 0;
    std::string filename;
    std::string hash;       // the recorded hash
    int64_t recorded = 0;   // the recorded filetime, 0 for NULL
    uint64_t filetime = 0;  // the time to keep when ok
    bool ok = false;
};

// What the check found overall.
struct CheckTally {
    uint32_t changed = 0;
    // Whether a row was put into `checked`: its filetime in `installed` changes.
    bool rewrite = false;
    // The rowid of the last row written, if any; rows are written in rowid order.
    bool written = false;
    int64_t last_rowid = 0;
};

// Takes the verdicts in query order: counts them, reports one progress step
// each, and puts into the temporary `checked` table the rows whose recorded
// filetime changes (a file found changed or missing, or hashed and found
// intact with a new time). Throws SQLite3::Error.
class CheckedTable {
  public:
    CheckedTable(Controller& controller, SQLite3& db, CheckTally& tally);
    void write(const CheckRow& row);

  private:
    Controller& controller_;
    SQLite3::Statement insert_;
    CheckTally& tally_;
};

// Keeps query order while files are hashed on a pool started with the first
// file that needs it. Every wait for a hash passes the controller's
// cancellation point; a UserCancelled (or any error) leaves the rows not yet
// written unwritten, and the destructor stops the pool at its next chunk.
class PendingChecks {
  public:
    PendingChecks(Controller& controller, CheckedTable& table);
    ~PendingChecks();
    PendingChecks(const PendingChecks&) = delete;
    PendingChecks& operator=(const PendingChecks&) = delete;

    // A row whose verdict is known: written once every row before it is.
    void settled(CheckRow row);
    // A row whose file must hash to row.hash; a null reader is a file that
    // could not be opened, which counts as changed.
    void hash(CheckRow row, std::unique_ptr<Reader> reader);
    // Waits for every hash and writes every row.
    void finish();

    // Lanes of the pool that hash: one per core, at least 2 and at most 4.
    static size_t default_lanes();

  private:
    struct Entry {
        CheckRow row;
        bool hashing = false;  // its digest is the next one OrderedResults hands back
    };
    // nullopt: the reader failed (the file could not be read).
    using Digest = std::optional<std::string>;
    // Writes the rows at the front that are settled; with `wait`, or while
    // too much is held back, waits for the hash at the front.
    void drain(bool wait);

    Controller& controller_;
    CheckedTable& table_;
    std::deque<Entry> entries_;
    // Set by the destructor: a hash under way stops at its next piece.
    std::atomic<bool> stopping_{false};
    std::vector<std::vector<uint8_t>> buffers_;       // one per lane
    std::unique_ptr<OrderedResults<Digest>> hashes_;  // last: stopped first
};

}  // namespace orn::Updater
