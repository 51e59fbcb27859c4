#include "engine/target_manifest.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/file_info_parser.h"
#include "engine/file_list_ahead.h"
#include "platform/install_tree.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

constexpr const char* kInsertTarget =
    "INSERT OR REPLACE INTO target_files (module, filename, filesize, filehash) VALUES (?, ?, ?, "
    "?)";

}  // namespace

TargetManifest::TargetManifest(Controller& controller, Installation& inst)
    : controller_(controller), inst_(inst) {}

void TargetManifest::load(const PathString& path) {
    zipdb_.open(path);
    try {
        std::string text;
        {
            UnzipReader reader(zipdb_, "metadata.json", 0);
            text = read_all(reader, kMaxZipdbMetadata);
        }
        ZipdbInfo info;
        parse_zipdb_metadata(text, info);
        screen_file_lists(zipdb_, limits_);
        info_ = std::move(info);
    } catch (...) {
        // A zipdb without usable metadata or with a refused list is of no
        // use; don't leave it attached, so that another one can be loaded.
        zipdb_.close();
        throw;
    }
}

void TargetManifest::close() noexcept {
    // Readers live only inside the operations that read members, so the
    // archive is never busy here and close cannot refuse.
    try {
        zipdb_.close();
    } catch (const std::exception& e) {
        controller_.log_error("Can't close zipdb: %s", e.what());
    }
}

void TargetManifest::check_version() {
    if (info_.version.empty()) throw std::logic_error("Empty version specified");
    if (inst_.config.version.empty()) {
        take_version();
        return;
    }
    if (inst_.config.version != info_.version) {
        throw std::logic_error("Installed version " + inst_.config.version +
                               " does not match zipdb version " + info_.version + ".");
    }
}

void TargetManifest::take_version() {
    inst_.config.version = info_.version;
    inst_.config.launch = info_.launch;
}

void TargetManifest::select_module(const std::string& module) {
    const auto& known = info_.modules;
    if (std::find(known.begin(), known.end(), module) == known.end())
        throw std::invalid_argument("Unknown module " + module);
    auto& configured = inst_.config.modules;
    configured.erase(std::remove(configured.begin(), configured.end(), module), configured.end());
    configured.push_back(module);
}

bool TargetManifest::read_part(const std::string& module, const std::string& part,
                               SQLite3::Statement& statement, bool with_filetime) {
    CaseFoldedNames names;
    return read_part(module, part, statement, with_filetime, names);
}

bool TargetManifest::read_part(const std::string& module, const std::string& part,
                               SQLite3::Statement& statement, bool with_filetime,
                               CaseFoldedNames& names) {
    const std::string member = zipdb_part_member(module, part);
    std::unique_ptr<Reader> reader;
    try {
        reader = open_file_list(zipdb_, member, limits_);
    } catch (const FileOpenError& e) {
        // Only a missing member means "no such part": a part that exists but
        // cannot be read must not look empty, or its installed files would be
        // removed as obsolete.
        if (e.code() == UnzipReader::kNotFound) return false;
        throw;
    }
    // Looked at without following links: a file reached through one is not
    // the installation's and gets no time.
    std::optional<InstallTree> tree;
    if (with_filetime) tree.emplace(inst_.base_dir);
    // The archive is read on the list's own thread until the list is done.
    FileListAhead list(std::move(reader), member);
    while (const FileInfoParser::Info* info = list.next()) {
        // Screened at load already; this keeps every reading of a list safe.
        refuse_reserved_name(info->filename, member);
        if (const auto clash = names.add(info->filename, member)) {
            throw std::runtime_error("file names differ only in case in " + member + ": " +
                                     CaseFoldedNames::describe(info->filename, member, *clash));
        }
        statement.bind_text(module)
            .bind_text(info->filename)
            .bind_int64(info->filesize)
            .bind_text(info->filehash);
        if (with_filetime) {
            // The parser has vetted the name: it stays inside the base. Only
            // a regular file can be the listed file; a directory has a size
            // too.
            const InstallTree::Entry there = tree->stat(info->filename);
            if (there.kind == InstallTree::Kind::file && there.size == uint64_t(info->filesize))
                statement.bind_int64(int64_t(there.filetime));
            else
                statement.bind_null();
        }
        statement.step();
        statement.reset();
    }
    return true;
}

void TargetManifest::add_module_files(const std::string& module, SQLite3::Statement& statement,
                                      bool with_filetime) {
    CaseFoldedNames names;
    add_module_files(module, statement, with_filetime, names);
}

void TargetManifest::add_module_files(const std::string& module, SQLite3::Statement& statement,
                                      bool with_filetime, CaseFoldedNames& names) {
    read_part(module, "common", statement, with_filetime, names);
    if (!inst_.config.arch.empty())
        read_part(module, "arch_" + inst_.config.arch, statement, with_filetime, names);
    if (!inst_.config.lang.empty())
        read_part(module, "lang_" + inst_.config.lang, statement, with_filetime, names);
}

void TargetManifest::fill_target_files(const std::string& module) {
    SQLite3::Transaction transaction(inst_.db.sql(), false);
    SQLite3::Statement insert(inst_.db.sql(), kInsertTarget);
    add_module_files(module, insert, false);
    transaction.commit();
    insert.finalize();
}

void TargetManifest::fill_all_target_files() {
    SQLite3::Transaction transaction(inst_.db.sql(), false);
    SQLite3::Statement insert(inst_.db.sql(), kInsertTarget);
    // A copy: the list must not change under the loop.
    const std::vector<std::string> modules = inst_.config.modules;
    CaseFoldedNames names;
    for (const std::string& module : modules) add_module_files(module, insert, false, names);
    transaction.commit();
    insert.finalize();
}

}  // namespace orn::Updater
