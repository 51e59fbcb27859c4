#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// Hashing reads through one fixed buffer so memory does not grow with file
// size; a quarter MiB keeps the read calls few without hurting latency.
constexpr uint32_t kHashChunk = 0x40000;

// Names come from manifests and the database, so they are outside input: a
// name that is absolute or climbs with ".." could make a deletion or a
// backup reach beyond the installation.
bool is_safe_relative_name(const std::string& name) {
    if (name.empty() || !is_valid_utf8(name)) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (part == "..") return false;
        if (part.find('\0') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

PathString Engine::installed_path(const std::string& name) const {
    if (!is_safe_relative_name(name)) throw std::runtime_error("Unsafe file name " + name);
    return join_path(base_dir_, to_native(name));
}

uint32_t Engine::check_install() {
    uint64_t total = 0;
    {
        SQLite3::Statement count(*db_, "SELECT COUNT(), SUM(filesize) FROM installed");
        if (count.step()) total = static_cast<uint64_t>(count.column_int64());
    }
    controller_.begin_task("Checking install...", true, total, false);

    db_->exec("DROP TABLE IF EXISTS checked");
    db_->exec("CREATE TEMP TABLE checked(filename TEXT PRIMARY KEY, filetime INTEGER)");

    uint32_t changed = 0;
    bool cancelled = false;
    {
        // Commits also on unwinding: a check result is worth keeping.
        SQLite3::Transaction transaction(*db_, true);
        SQLite3::Statement select(*db_,
                                  "SELECT filename, filesize, filehash, filetime FROM installed");
        SQLite3::Statement insert(
            *db_, "INSERT OR REPLACE INTO checked(filename, filetime) VALUES(?, ?)");
        std::string filename;
        std::string filehash;
        try {
            while (select.step()) {
                int64_t size = 0;
                int64_t time = 0;
                select.column_text(filename).column_int64(size).column_text(filehash).column_int64(
                    time);
                uint64_t filetime = static_cast<uint64_t>(time);
                bool ok = false;
                if (is_safe_relative_name(filename)) {
                    ok = check_file(join_path(base_dir_, to_native(filename)),
                                    static_cast<uint64_t>(size), filetime, filehash);
                }
                insert.bind_text(filename);
                if (ok) {
                    insert.bind_int64(static_cast<int64_t>(filetime));
                } else {
                    insert.bind_null();
                    ++changed;
                }
                controller_.add_progress(1);
                insert.step();
                insert.reset();
            }
        } catch (const UserCancelled&) {
            cancelled = true;
        }
    }

    // Rows the loop never reached find no match and become NULL: unverified.
    db_->exec(
        "UPDATE installed SET filetime = (SELECT filetime FROM checked WHERE checked.filename = "
        "installed.filename)");
    db_->exec("DROP TABLE checked");
    if (cancelled) throw UserCancelled();

    controller_.log_info("%d files are changed or missing.", static_cast<int>(changed));
    return changed;
}

bool Engine::check_file(const PathString& path, uint64_t size, uint64_t& filetime,
                        const std::string& hash) {
    controller_.sleep(0);
    uint64_t current_size = 0;
    uint64_t current_time = 0;
    if (!get_file_info(path, &current_size, &current_time)) return false;
    if (current_size != size) return false;
    if (filetime != 0 && filetime == current_time) return true;
    if (!check_hash(path, hash)) return false;
    filetime = current_time;
    return true;
}

bool Engine::check_hash(const PathString& path, const std::string& hash) {
    try {
        NullWriter sink;
        Sha256Writer hasher(sink);
        FileReader reader(path);
        std::vector<uint8_t> buffer(kHashChunk);
        for (;;) {
            controller_.sleep(0);
            const uint32_t n = reader.read(buffer.data(), kHashChunk);
            if (n == 0) break;
            hasher.write(buffer.data(), n);
        }
        return hasher.hex_digest() == hash;
    } catch (const std::runtime_error&) {
        // Unreadable counts as changed; a cancel is no runtime_error and passes.
        return false;
    }
}

}  // namespace orn::Updater
