#include "download/local_reuse_steps.h"

#include <memory>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/missing_folders.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

constexpr uint64_t kSourceFileLimit = 65536;

std::string in_folder(const std::string& name) {
    return std::string(DownloadsFolder::kFolderName) + "/" + name;
}

}  // namespace

LocalReuseSteps::LocalReuseSteps(Controller& controller, Installation& inst,
                                 DownloadsFolder& folder, FileVerifier& check)
    : controller_(controller), inst_(inst), folder_(folder), check_(check) {}

void LocalReuseSteps::for_each_wanted(const WantedFile& stage) {
    SQLite3& db = inst_.db.sql();
    // Every file staged stays recorded when a later one fails or is cancelled.
    SQLite3::Transaction transaction(db, true);
    SQLite3::Statement select(db, "SELECT filename, filehash, filesize FROM to_download");
    SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
    while (select.step()) {
        const std::string name = select.column_text();
        const std::string hash = select.column_text();
        const int64_t size = select.column_int64();
        controller_.sleep(0);
        if (stage(name, hash, static_cast<uint64_t>(size)))
            folder_.record_download(insert, name, hash);
    }
}

void LocalReuseSteps::adopt_download_folder() {
    // This pass only removes files: a folder missing stays so.
    MissingFolders folders(inst_.tree.get());
    for_each_wanted([&](const std::string& name, const std::string& hash, uint64_t size) {
        const std::string rel = in_folder(name);
        const InstallTree::Entry entry = folders.stat(rel);
        if (entry.kind == InstallTree::Kind::absent || entry.kind == InstallTree::Kind::blocked)
            return false;
        if (entry.kind == InstallTree::Kind::file && entry.size == size &&
            check_.check_hash(rel, hash)) {
            folder_.download_target(name);
            return true;
        }
        // A directory in the way is left to download_target, which moves it
        // to the trash before the file is fetched.
        if (entry.kind != InstallTree::Kind::directory) inst_.tree.get().remove_file(rel);
        return false;
    });
}

void LocalReuseSteps::link_installed_copies() {
    SQLite3& db = inst_.db.sql();
    SQLite3::Transaction transaction(db, true);
    // The size and time the check saw come along: the row vouches for the
    // content of that file only.
    SQLite3::Statement select(
        db,
        "SELECT installed.filename, to_download.filename, to_download.filehash, "
        "installed.filesize, installed.filetime FROM  to_download "
        "INNER JOIN installed ON to_download.filehash = installed.filehash  WHERE "
        "installed.filetime IS NOT NULL GROUP BY to_download.filename");
    SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
    while (select.step()) {
        const std::string installed = select.column_text();
        const std::string name = select.column_text();
        const std::string hash = select.column_text();
        int64_t size = 0, filetime = 0;
        select.column_int64(size).column_int64(filetime);
        controller_.sleep(0);
        // The database vouches for the content, not for what stands there
        // now: a link planted since the check is never a source.
        if (!is_safe_relative_name(installed) ||
            inst_.tree.get().stat(installed).kind != InstallTree::Kind::file)
            continue;
        controller_.log_info("LINK_TO_DOWNLOADS: %s", printable(installed).c_str());
        folder_.download_target(name);
        bool staged = false;
        try {
            // Linked from the file opened and found as the row records it,
            // never from the name looked up again.
            staged = folder_.link_staged(name, installed, static_cast<uint64_t>(size),
                                         static_cast<uint64_t>(filetime));
        } catch (const std::runtime_error& e) {
            controller_.log_error("hardlink_or_copy failed: %s", e.what());
        }
        if (!staged) {
            folder_.forget_download(name);
            continue;
        }
        folder_.record_download(insert, name, hash);
    }
}

void LocalReuseSteps::move_installed_copies() {
    // This pass only takes files out of the installation's folders.
    MissingFolders folders(inst_.tree.get());
    // In an update most wanted files stand at their place with their old
    // content, often of the same size. A file with the size and time its row
    // records holds the recorded content (the check's own rule); when that
    // is not the wanted content there is nothing to hash.
    SQLite3::Statement recorded(inst_.db.sql(),
                                "SELECT filesize, filehash, filetime FROM installed WHERE "
                                "filename = ? AND filetime IS NOT NULL");
    const auto holds_other_content = [&](const std::string& name, const InstallTree::Entry& entry,
                                         const std::string& hash) {
        recorded.bind_text(name);
        const bool found = recorded.step();
        int64_t row_size = 0, row_time = 0;
        std::string row_hash;
        if (found) recorded.column_int64(row_size).column_text(row_hash).column_int64(row_time);
        recorded.reset();
        return found && static_cast<uint64_t>(row_size) == entry.size &&
               static_cast<uint64_t>(row_time) == entry.filetime && row_hash != hash;
    };
    for_each_wanted([&](const std::string& name, const std::string& hash, uint64_t size) {
        const InstallTree::Entry entry = folders.stat(name);
        if (entry.kind != InstallTree::Kind::file || entry.size != size ||
            holds_other_content(name, entry, hash) || !check_.check_hash(name, hash))
            return false;
        controller_.log_info("MOVE_TO_DOWNLOADS: %s", printable(name).c_str());
        folder_.download_target(name);
        try {
            inst_.tree.get().move(name, in_folder(name));
        } catch (const std::runtime_error& e) {
            controller_.log_error("move_file failed: %s", e.what());
            folder_.forget_download(name);
            return false;
        }
        return true;
    });
}

std::optional<PathString> LocalReuseSteps::local_source() {
    const PathString path = join_path(inst_.base_dir, std::string(kSourceFileName));
    if (!is_regular_file(path)) return std::nullopt;
    std::string text;
    try {
        text = read_file_prefix(path, kSourceFileLimit);
    } catch (const FileOpenError&) {
        return std::nullopt;
    }
    text = text.substr(0, text.find('\r'));
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const PathString directory = to_native(text);
    if (!text.empty() && is_directory(directory)) return directory;
    controller_.log_error("Invalid local source: %s", printable(text).c_str());
    return std::nullopt;
}

void LocalReuseSteps::copy_from_local_source(const PathString& directory) {
    SQLite3& db = inst_.db.sql();
    int64_t files = 0, bytes = 0;
    {
        SQLite3::Statement sum(db, "SELECT COUNT(), SUM(filesize) FROM to_download");
        if (sum.step()) sum.column_int64(files).column_int64(bytes);
    }
    controller_.log_info("Local source: %s", printable(path_utf8(directory)).c_str());
    controller_.log_info("To copy from local: %lld bytes in %lld files",
                         static_cast<long long>(bytes), static_cast<long long>(files));
    controller_.begin_task("Copying files from local source... ", true,
                           static_cast<uint64_t>(bytes), true);
    int64_t copied_files = 0, copied_bytes = 0;
    for_each_wanted([&](const std::string& name, const std::string& hash, uint64_t size) {
        if (!is_safe_relative_name(name) ||
            !copy_local_file(join_path(directory, name), name, hash, size))
            return false;
        controller_.add_progress(size);
        ++copied_files;
        copied_bytes += static_cast<int64_t>(size);
        return true;
    });
    controller_.log_info("Copied %lld bytes in %lld files", static_cast<long long>(copied_bytes),
                         static_cast<long long>(copied_files));
}

bool LocalReuseSteps::copy_local_file(const PathString& source, const std::string& name,
                                      const std::string& hash, uint64_t size) {
    if (!is_regular_file(source)) return false;
    std::unique_ptr<FileReader> reader;
    try {
        reader = std::make_unique<FileReader>(source);
    } catch (const FileOpenError&) {
        return false;
    }
    uint64_t actual = 0;
    if (!get_file_info(source, &actual, nullptr) || actual != size) return false;
    if (source_opened_) source_opened_(source);
    folder_.download_target(name);
    std::unique_ptr<FileWriter> copy;
    try {
        copy = folder_.create_staged(name);
        // One pass: what is staged is exactly what was hashed, whatever
        // happens to the source's name or content meanwhile. One byte more
        // than wanted shows a longer file.
        const std::string digest = check_.hash_of(*reader, *copy, size + 1);
        if (copy->size() != size || digest != hash) {
            copy.reset();
            folder_.forget_download(name);
            return false;
        }
        copy->close();
    } catch (const FileReadError&) {
        copy.reset();
        folder_.forget_download(name);
        return false;
    } catch (const std::runtime_error& e) {
        copy.reset();
        controller_.log_error("copy_file failed: %s", e.what());
        folder_.forget_download(name);
        return false;
    } catch (...) {
        copy.reset();
        folder_.forget_download(name);
        throw;
    }
    controller_.log_info("LOCAL_COPY: %s", printable(name).c_str());
    return true;
}

}  // namespace orn::Updater
