/*
 * Keeps three things in agreement: the files staged under the downloads folder, the rows of the
 * downloaded table and the count of files per directory. To stage a file, a caller takes its place
 * with download_target, writes it, then records or forgets it. plan() cleans up through SQL: its
 * DELETE statements call back into this class, where valid_download judges a row and
 * delete_download removes the file behind it. register_functions must therefore have run on the
 * connection before plan().
 */
#include "download/downloads_folder.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "install/installed_name.h"
#include "platform/file_system.h"

namespace orn::Updater {

namespace {

// Drops the delete trigger when planning is left by an error or a cancel:
// left in place, it would delete the staged file of every row the installer
// removes later in this run.
class TriggerGuard {
  public:
    // Creates the trigger, so a guard must stand before the first DELETE whose files are to go
    // with their rows.
    explicit TriggerGuard(SQLite3& db) : db_(db) { Schema::create_downloaded_delete_trigger(db); }
    ~TriggerGuard() {
        if (!active_) return;
        try {
            Schema::drop_downloaded_delete_trigger(db_);
        } catch (const std::exception&) {
            // The statement that failed is the one to report.
        }
    }
    // The normal way out. Unlike the destructor it lets an error through, and active_ is cleared
    // first so that the destructor does not try a second time.
    void drop() {
        active_ = false;
        Schema::drop_downloaded_delete_trigger(db_);
    }

  private:
    SQLite3& db_;
    bool active_ = true;
};

}  // namespace

DownloadsFolder::DownloadsFolder(Controller& controller, Installation& inst, Directories& dirs,
                                 FileVerifier& check)
    : controller_(controller), inst_(inst), dirs_(dirs), check_(check) {}

PathString DownloadsFolder::downloads_dir() const {
    return join_path(inst_.base_dir, to_native(kFolderName));
}

std::string DownloadsFolder::in_base(const std::string& name) {
    return std::string(kFolderName) + "/" + name;
}

void DownloadsFolder::register_functions(SQLite3& db) {
    // The numbers are argument counts. Both functions capture this object, which must still exist
    // whenever a statement calls them.
    db.create_function("valid_download", 4,
                       [this](SQLite3::FunctionCall& call) { valid_download(call); });
    db.create_function("delete_download", 1,
                       [this](SQLite3::FunctionCall& call) { delete_download(call); });
}

void DownloadsFolder::plan() {
    SQLite3& db = inst_.db.sql();
    failures_.clear();
    controller_.begin_task("Preparing download...", true, 0, false);
    InstallTree& tree = inst_.tree.get();
    const InstallTree::Kind folder = tree.stat(kFolderName).kind;
    if (folder != InstallTree::Kind::directory) {
        // The name is the updater's own: a link or file there is removed as
        // itself, never followed.
        if (folder != InstallTree::Kind::absent) tree.remove_file(kFolderName);
        tree.make_dir(kFolderName);
        // Without the folder, earlier rows describe nothing.
        Schema::drop_downloaded(db);
    }
    Schema::create_downloaded(db);
    // The counts must be in place before the DELETE statements below, because each file deleted
    // there gives back one count through forget_download.
    dirs_.count_dirs(dirs_.downloaded_dirs(), "downloaded");

    TriggerGuard trigger(db);
    // A row stays only when name and hash both match, so a file whose wanted content has changed
    // is staged anew. Runs before the validity check, which then need not look at files nobody
    // wants.
    db.exec(
        "DELETE FROM downloaded WHERE NOT EXISTS (SELECT 1 FROM to_install WHERE "
        "to_install.filename = downloaded.filename AND to_install.filehash = "
        "downloaded.filehash)");
    // valid_download answers with a file time, and 0 means the row goes, its file with it.
    db.exec(
        "DELETE FROM downloaded WHERE valid_download(filename, filesize, filehash, filetime) = 0");
    // Dropped here rather than at the end of the scope, so that a failure is reported and the
    // trigger is gone before to_download is filled.
    trigger.drop();

    Schema::recreate_to_download(db);
    // A file without a row gets NULL from the outer join and is planned for download. Joining on
    // the name alone is enough, since rows with another hash were deleted above.
    db.exec(
        "INSERT INTO to_download SELECT to_install.filename, to_install.filehash, "
        "to_install.filesize  FROM to_install LEFT OUTER JOIN downloaded ON to_install.filename "
        "= downloaded.filename  WHERE downloaded.filetime IS NULL");
    Schema::create_to_download_index(db);
}

void DownloadsFolder::prune() {
    inst_.db.sql().exec(kPruneSql);
}

void DownloadsFolder::check_complete() {
    // Measured against to_install, so the answer does not depend on to_download, which the caller
    // has dropped by then.
    SQLite3::Statement count(inst_.db.sql(),
                             "SELECT COUNT() FROM to_install LEFT OUTER JOIN downloaded ON "
                             "to_install.filename = downloaded.filename WHERE "
                             "downloaded.filetime IS NULL");
    const int64_t missing = count.step() ? count.column_int64() : 0;
    if (missing <= 0) return;
    // Only the files to be listed are read; the full number comes from the count above. Sorting by
    // name makes the choice repeatable.
    SQLite3::Statement first(inst_.db.sql(),
                             "SELECT to_install.filename, to_install.filehash FROM to_install "
                             "LEFT OUTER JOIN downloaded ON to_install.filename = "
                             "downloaded.filename WHERE downloaded.filetime IS NULL ORDER BY "
                             "to_install.filename LIMIT " +
                                 std::to_string(DownloadFailures::kListed));
    std::vector<DownloadFailures::Missing> files;
    while (first.step()) {
        DownloadFailures::Missing file;
        first.column_text(file.name).column_text(file.hash);
        files.push_back(std::move(file));
    }
    throw std::runtime_error(failures_.message(files, missing));
}

PathString DownloadsFolder::download_target(const std::string& name) {
    controller_.log_debug("downloading %s", printable(name).c_str());
    // Comes before anything is created, so a refused name leaves no directory behind.
    require_installable_name(name);
    const std::string dir = parent_path(name);
    dirs_.make_dirs(downloads_dir(), dir, false);
    // A link standing at the name would make the writer fill its target.
    InstallTree& tree = inst_.tree.get();
    if (tree.stat(in_base(name)).kind == InstallTree::Kind::link) tree.remove_file(in_base(name));
    // Counted last, so an error above leaves the count as it was. From here on the caller owes a
    // record_download, record_written or forget_download for the name.
    dirs_.add_dir(dirs_.downloaded_dirs(), dir);
    return join_path(downloads_dir(), to_native(name));
}

std::unique_ptr<FileWriter> DownloadsFolder::create_staged(const std::string& name) {
    return inst_.tree.get().create_file(in_base(name));
}

bool DownloadsFolder::link_staged(const std::string& name, const std::string& from, uint64_t size,
                                  uint64_t filetime) {
    return inst_.tree.get().link_or_copy(from, in_base(name), size, filetime);
}

// Reports a link as a link, which lets a caller tell it from a staged file.
InstallTree::Entry DownloadsFolder::staged_entry(const std::string& name) {
    return inst_.tree.get().stat(in_base(name));
}

void DownloadsFolder::remove_staged(const std::string& name) {
    inst_.tree.get().remove_file(in_base(name));
}

bool DownloadsFolder::record_download(SQLite3::Statement& insert, const std::string& name,
                                      const std::string& hash) {
    InstallTree::Entry staged;
    if (is_installable_name(name)) staged = inst_.tree.get().stat(in_base(name));
    // A link or a directory at the name does not count as staged either. The count taken by
    // download_target is given back and no row is written.
    if (staged.kind != InstallTree::Kind::file) {
        forget_download(name);
        return false;
    }
    record_written(insert, name, hash, staged.size, staged.filetime);
    return true;
}

void DownloadsFolder::record_written(SQLite3::Statement& insert, const std::string& name,
                                     const std::string& hash, uint64_t size, uint64_t filetime) {
    // The order of the binds follows kRecordSql. SQLite integers are signed, so size and time are
    // cast here and cast back in valid_download, which keeps their bits.
    insert.bind_text(name)
        .bind_int64(static_cast<int64_t>(size))
        .bind_text(hash)
        .bind_int64(static_cast<int64_t>(filetime));
    insert.step();
    // Makes the statement ready for the next file, so a caller can prepare it once and pass it in
    // again.
    insert.reset();
}

// Touches the count and directories left empty, but neither the row nor the staged file; those are
// for the caller to deal with.
void DownloadsFolder::forget_download(const std::string& name) {
    dirs_.release_dir(dirs_.downloaded_dirs(), parent_path(name), downloads_dir());
}

void DownloadsFolder::valid_download(SQLite3::FunctionCall& call) {
    // Stands outside the try block, so an exception from it ends the running DELETE instead of
    // marking the file as invalid.
    controller_.sleep(0);
    const std::string name = call.text(0);
    const uint64_t size = static_cast<uint64_t>(call.int64(1));
    const std::string hash = call.text(2);
    // Goes into check_file as the recorded time and comes back as the file's current one, which is
    // the result for a valid file.
    uint64_t filetime = static_cast<uint64_t>(call.int64(3));
    bool valid = false;
    try {
        require_installable_name(name);
        valid = check_.check_file(in_base(name), size, filetime, hash);
    } catch (const std::runtime_error&) {
        // A name that could leave the folder is never valid; its row goes.
    }
    call.result_int64(valid ? static_cast<int64_t>(filetime) : 0);
}

void DownloadsFolder::delete_download(SQLite3::FunctionCall& call) noexcept {
    // The row goes in any case; nothing may escape, or the DELETE would fail
    // and bring back rows whose files are already gone.
    try {
        const std::string name = call.text(0);
        // The inner block logs the expected errors with the file's name; the outer one stops
        // everything else, including an error from the logging itself.
        try {
            require_installable_name(name);
            // Through the tree: a link planted in the folder is removed as
            // the link, and nothing is deleted through one.
            inst_.tree.get().remove_file(in_base(name));
            // Only after the file is gone, since its directory can be removed only when empty. If
            // the removal throws, the file stays counted.
            forget_download(name);
        } catch (const std::runtime_error& e) {
            controller_.log_error("Can't delete downloaded file %s: %s", printable(name).c_str(),
                                  e.what());
        }
    } catch (...) {
    }
    call.result_int(0);
}

}  // namespace orn::Updater
