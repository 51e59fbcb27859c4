#include "engine/installer.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/executable_bits.h"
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
    std::string filename, hash, module;
    while (select.step()) {
        int64_t size = 0;
        select.column_text(filename).column_text(hash).column_int64(size).column_text(module);
        const std::string staged = staging + filename;
        // Only a verified file is installed: whatever else took its name in
        // the folder would otherwise be moved in as it is.
        const InstallTree::Entry staged_entry = tree.stat(staged);
        if (staged_entry.kind != InstallTree::Kind::file)
            throw std::runtime_error("Can't install " + printable(filename) +
                                     ": the staged copy is missing or not a file");
        const std::string dir = parent_path(filename);
        dirs_.make_dirs(dir, true);
        dirs_.add_dir(dirs_.installed_dirs(), dir);

        controller_.log_info("INSTALL %s", filename.c_str());
        // Before the move, so that a program never lies in place without it.
        make_executable_if_program(tree.path_of(staged));
        // The move never replaces: whatever is in the way (usually nothing)
        // is backed up first.
        try {
            tree.move(staged, filename);
        } catch (const OSError& e) {
            const InstallTree::Kind there = tree.stat(filename).kind;
            if (!e.already_exists() || there == InstallTree::Kind::absent ||
                there == InstallTree::Kind::blocked)
                throw;
            dirs_.backup(filename);
            tree.move(staged, filename);
        }
        downloads_.forget_download(filename);

        // A rename keeps the last write time.
        record.bind_text(module).bind_text(filename).bind_text(hash).bind_int64(size);
        record.bind_int64(static_cast<int64_t>(staged_entry.filetime));
        record.step();
        record.reset();
        forget.bind_text(filename);
        forget.step();
        forget.reset();
        controller_.add_progress(1);
        ++installed;
    }
    controller_.log_info("Installed %u files.", installed);
    transaction.commit();
    return installed;
}

}  // namespace orn::Updater
