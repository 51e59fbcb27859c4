#include "engine/zipdb.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "config/json.h"
#include "engine/engine.h"
#include "engine/file_info_parser.h"
#include "platform/file_system.h"

namespace orn::Updater {

namespace {

constexpr const char* kInsertTarget =
    "INSERT OR REPLACE INTO target_files (module, filename, filesize, filehash) VALUES (?, ?, ?, "
    "?)";

}  // namespace

void parse_zipdb_metadata(const std::string& text, ZipdbInfo& info) {
    JsonRoot root = parse_json(text);
    ZipdbInfo parsed;
    parsed.version = json_string(json_child(root.get(), "version"));
    parsed.modules = json_require_string_list(json_child(root.get(), "modules"));
    parsed.launch = json_string(json_child(root.get(), "launch"));
    if (JsonNode groups = json_find(root.get(), "exclusive_modules", JsonType::array)) {
        for (JsonNode group : groups.items())
            parsed.exclusive_modules.push_back(json_require_string_list(group));
    }
    info = std::move(parsed);
}

std::string zipdb_part_member(const std::string& module, const std::string& part) {
    return "modules/" + module + "/" + part + ".json";
}

void Engine::load_zipdb(const PathString& path) {
    zipdb_.open(path);
    try {
        std::string text;
        {
            UnzipReader reader(zipdb_, "metadata.json", 0);
            text = read_all(reader, kMaxZipdbMetadata);
        }
        parse_zipdb_metadata(text, zipdb_info_);
    } catch (...) {
        // A zipdb without usable metadata is of no use; don't leave it
        // attached, so that another one can be loaded.
        zipdb_.close();
        throw;
    }
}

void Engine::close_zipdb() noexcept {
    // Readers live only inside the operations that read members, so the
    // archive is never busy here and close cannot refuse.
    try {
        zipdb_.close();
    } catch (const std::exception& e) {
        controller_.log_error("Can't close zipdb: %s", e.what());
    }
}

void Engine::check_zipdb_version() {
    if (zipdb_info_.version.empty()) throw std::logic_error("Empty version specified");
    if (config_.version.empty()) {
        take_zipdb_version();
        return;
    }
    if (config_.version != zipdb_info_.version) {
        throw std::logic_error("Installed version " + config_.version +
                               " does not match zipdb version " + zipdb_info_.version + ".");
    }
}

void Engine::take_zipdb_version() {
    config_.version = zipdb_info_.version;
    config_.launch = zipdb_info_.launch;
}

void Engine::select_module(const std::string& module) {
    const auto& known = zipdb_info_.modules;
    if (std::find(known.begin(), known.end(), module) == known.end())
        throw std::invalid_argument("Unknown module " + module);
    auto& configured = config_.modules;
    configured.erase(std::remove(configured.begin(), configured.end(), module), configured.end());
    configured.push_back(module);
}

bool Engine::read_manifest_part(const std::string& module, const std::string& part,
                                SQLite3::Statement& statement, bool with_filetime) {
    const std::string member = zipdb_part_member(module, part);
    std::optional<UnzipReader> reader;
    try {
        reader.emplace(zipdb_, member, 0);
    } catch (const FileOpenError&) {
        return false;  // the module has no such part
    }
    FileInfoParser parser(
        [&](const FileInfoParser::Info& info) {
            statement.bind_text(module)
                .bind_text(info.filename)
                .bind_int64(info.filesize)
                .bind_text(info.filehash);
            if (with_filetime) {
                // The parser has vetted the name: it stays inside the base.
                uint64_t size = 0;
                uint64_t time = 0;
                const PathString path = join_path(base_dir_, to_native(info.filename));
                if (get_file_info(path, &size, &time) && size == uint64_t(info.filesize))
                    statement.bind_int64(int64_t(time));
                else
                    statement.bind_null();
            }
            statement.step();
            statement.reset();
        },
        member);
    parser.parse(*reader);
    return true;
}

void Engine::add_module_files(const std::string& module, SQLite3::Statement& statement,
                              bool with_filetime) {
    read_manifest_part(module, "common", statement, with_filetime);
    if (!config_.arch.empty())
        read_manifest_part(module, "arch_" + config_.arch, statement, with_filetime);
    if (!config_.lang.empty())
        read_manifest_part(module, "lang_" + config_.lang, statement, with_filetime);
}

void Engine::fill_target_files(const std::string& module) {
    SQLite3::Transaction transaction(*db_, false);
    SQLite3::Statement insert(*db_, kInsertTarget);
    add_module_files(module, insert, false);
    transaction.commit();
    insert.finalize();
}

void Engine::fill_all_target_files() {
    SQLite3::Transaction transaction(*db_, false);
    SQLite3::Statement insert(*db_, kInsertTarget);
    // A copy: the list must not change under the loop.
    const std::vector<std::string> modules = config_.modules;
    for (const std::string& module : modules) add_module_files(module, insert, false);
    transaction.commit();
    insert.finalize();
}

}  // namespace orn::Updater
