#include "engine/pending_checks.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orn::Updater {

namespace {

// Files open in the pool at once: enough to keep every worker busy while
// the next file is opened, few enough to bound open handles.
constexpr size_t kMaxHashing = 8;
// Rows held back behind a file still being hashed.
constexpr size_t kMaxHeld = 4096;
// How often a wait for a hash passes the cancellation point.
constexpr std::chrono::milliseconds kPoll{20};

}  // namespace

CheckedTable::CheckedTable(Controller& controller, SQLite3& db, CheckTally& tally)
    : controller_(controller),
      insert_(db, "INSERT OR REPLACE INTO checked(filename, filetime) VALUES(?, ?)"),
      tally_(tally) {}

void CheckedTable::write(const CheckRow& row) {
    if (!row.ok) ++tally_.changed;
    const bool same =
        row.ok && row.recorded != 0 && row.filetime == static_cast<uint64_t>(row.recorded);
    controller_.add_progress(1);
    if (!same) {
        insert_.bind_text(row.filename);
        if (row.ok) {
            insert_.bind_int64(static_cast<int64_t>(row.filetime));
        } else {
            insert_.bind_null();
        }
        insert_.step();
        insert_.reset();
        tally_.rewrite = true;
    }
    tally_.written = true;
    tally_.last_rowid = row.rowid;
}

PendingChecks::PendingChecks(Controller& controller, CheckedTable& table)
    : controller_(controller), table_(table) {}

PendingChecks::~PendingChecks() {
    stopping_ = true;
}

size_t PendingChecks::default_lanes() {
    return std::clamp<size_t>(WorkerPool::cores(), 2, 4);
}

void PendingChecks::settled(CheckRow row) {
    if (entries_.empty()) {
        table_.write(row);
        return;
    }
    entries_.push_back(Entry{std::move(row)});
    drain(false);
}

void PendingChecks::hash(CheckRow row, std::unique_ptr<Reader> reader) {
    if (!reader) {
        row.ok = false;
        settled(std::move(row));
        return;
    }
    if (!hashes_) {
        buffers_.resize(default_lanes());
        hashes_ = std::make_unique<OrderedResults<Digest>>(buffers_.size(), kMaxHashing);
    }
    // Shared only because a task must be copyable; the reader closes on the
    // worker that used it, or here when the task is dropped.
    std::shared_ptr<Reader> file(std::move(reader));
    hashes_->post([this, file](size_t lane) -> Digest {
        try {
            Digest digest = sha256_of(*file, buffers_[lane], &stopping_);
            // A stopped hash is never taken: the owner has gone.
            return digest ? digest : Digest(std::string());
        } catch (const std::runtime_error&) {
            // Unreadable counts as changed; anything else reaches the owner.
            return std::nullopt;
        }
    });
    entries_.push_back(Entry{std::move(row), true});
    drain(false);
}

void PendingChecks::finish() {
    drain(true);
}

void PendingChecks::drain(bool wait) {
    while (!entries_.empty()) {
        Entry& front = entries_.front();
        if (front.hashing) {
            const bool must_wait =
                wait || hashes_->outstanding() >= kMaxHashing || entries_.size() >= kMaxHeld;
            std::optional<Digest> digest;
            if (must_wait) {
                while (!(digest = hashes_->take_for(kPoll))) controller_.sleep(0);
            } else if (!(digest = hashes_->take(false))) {
                return;
            }
            // A cancellation point for every file read, as when hashing inline.
            controller_.sleep(0);
            front.row.ok = digest->has_value() && **digest == front.row.hash;
            front.hashing = false;
        }
        table_.write(front.row);
        entries_.pop_front();
    }
}

}  // namespace orn::Updater
