#include "engine/installer.h"

#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "install/staged_mover.h"
#include "platform/install_tree.h"
#include "platform/os_error.h"
#include "platform/path.h"

namespace orn::Updater {

Installer::Installer(Controller& controller, BaseTree& tree, InstallDb& db, Directories& dirs,
                     DownloadsFolder& downloads)
    : controller_(controller), tree_(tree), db_(db), dirs_(dirs), downloads_(downloads) {}

uint32_t Installer::install_files() {
    SQLite3& db = db_.sql();
    int64_t total = 0;
    {
        SQLite3::Statement count(db, "SELECT COUNT() FROM to_install");
        if (count.step()) total = count.column_int64();
    }
    controller_.begin_task("Installing new files...", false, static_cast<uint64_t>(total), false);

    // The moves never pass through a link: both names are resolved from
    // their real parent folders.
    InstallTree& tree = tree_.get();
    const std::string staging = std::string(DownloadsFolder::kFolderName) + "/";
    uint32_t installed = 0;

    // Each row mirrors a file already moved: keep them whatever happens.
    // Declared first so that the statements are finalized before it ends.
    SQLite3::Transaction transaction(db, true);
    SQLite3::Statement select(db, "SELECT filename, filehash, filesize, module FROM to_install");
    SQLite3::Statement record(db,
                              "INSERT OR REPLACE INTO installed(module, filename, filehash, "
                              "filesize, filetime) VALUES(?, ?, ?, ?, ?)");
    SQLite3::Statement forget(db, "DELETE FROM downloaded WHERE filename = ?");

    // The renames (and the program check before each) run on the mover's
    // thread while this one keeps the rows, the log and the folder counts.
    struct Staged {
        std::string filename, hash, module;
        int64_t size = 0;
        uint64_t filetime = 0;
    };
    std::deque<Staged> queued;  // posted to the mover, outcome not yet taken
    std::string ready_dir;      // the folder last found or made, in files' name order
    StagedMover mover(tree.base());

    auto record_moved = [&](const Staged& s) {
        downloads_.forget_download(s.filename);
        // A rename keeps the last write time.
        record.bind_text(s.module).bind_text(s.filename).bind_text(s.hash).bind_int64(s.size);
        record.bind_int64(static_cast<int64_t>(s.filetime));
        record.step();
        record.reset();
        forget.bind_text(s.filename);
        forget.step();
        forget.reset();
        controller_.add_progress(1);
        ++installed;
    };
    // The move never replaces: whatever is in the way (usually nothing) is
    // backed up first, here, once the mover has nothing under way.
    auto move_aside_and_in = [&](const Staged& s, const std::exception_ptr& error) {
        mover.sync();
        const std::string staged = staging + s.filename;
        const InstallTree::Kind there = tree.stat(s.filename).kind;
        if (there == InstallTree::Kind::absent || there == InstallTree::Kind::blocked)
            std::rethrow_exception(error);
        dirs_.backup(s.filename);
        ready_dir.clear();  // what was backed up may have been a folder
        tree.move(staged, s.filename);
    };
    auto settle = [&](bool wait) {
        while (!queued.empty()) {
            const std::optional<StagedMover::Result> result = mover.take(wait);
            if (!result) return;
            const Staged s = std::move(queued.front());
            queued.pop_front();
            switch (result->outcome) {
                case StagedMover::Outcome::moved:
                    record_moved(s);
                    break;
                case StagedMover::Outcome::target_exists:
                    move_aside_and_in(s, result->error);
                    record_moved(s);
                    break;
                case StagedMover::Outcome::failed:
                    std::rethrow_exception(result->error);
                case StagedMover::Outcome::not_tried:
                    break;
            }
        }
    };

    try {
        Staged s;
        while (select.step()) {
            select.column_text(s.filename)
                .column_text(s.hash)
                .column_int64(s.size)
                .column_text(s.module);
            const std::string staged = staging + s.filename;
            // Only a verified file is installed: whatever else took its name
            // in the folder would otherwise be moved in as it is.
            const InstallTree::Entry staged_entry = tree.stat(staged);
            if (staged_entry.kind != InstallTree::Kind::file)
                throw std::runtime_error("Can't install " + printable(s.filename) +
                                         ": the staged copy is missing or not a file");
            s.filetime = staged_entry.filetime;
            const std::string dir = parent_path(s.filename);
            if (dir != ready_dir) {
                if (!dirs_.has_dirs(dir)) {
                    // Making the folder may back up what is in its way; no
                    // queued move may be on its way there meanwhile.
                    mover.sync();
                    dirs_.make_dirs(dir, true);
                }
                ready_dir = dir;
            }
            dirs_.add_dir(dirs_.installed_dirs(), dir);

            controller_.log_info("INSTALL %s", s.filename.c_str());
            queued.push_back(s);
            mover.post(staged, s.filename);
            settle(false);
        }
        settle(true);
    } catch (...) {
        // The moves already queued still run, and are recorded like the
        // rest; what was not reached stays staged for the next run.
        try {
            while (!queued.empty()) {
                const bool moved = mover.take(true)->outcome == StagedMover::Outcome::moved;
                if (moved) record_moved(queued.front());
                queued.pop_front();
            }
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    controller_.log_info("Installed %u files.", installed);
    transaction.commit();
    return installed;
}

}  // namespace orn::Updater
