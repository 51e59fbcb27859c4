// What an installation holds, for tests that change one and check the
// result: file listings with content hashes, the installed rows of its
// database (read and hand-edited), its configuration. Header-only; in the
// updater's test namespace, where sha256_hex is this one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/install_config.h"
#include "db/sqlite3.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace orn::Updater::test {

using orn::test::sha256_hex;

// Every entry below `root`, links not followed: "name/" for a folder,
// "name -> target" for a link, "name = <sha256>" for a file. Taken before
// and after to show that nothing in a folder was touched.
inline std::vector<std::string> listing(const PathString& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (entry.is_symlink())
            out.push_back(rel + " -> " + fs::read_symlink(entry.path()).string());
        else if (entry.is_directory())
            out.push_back(rel + "/");
        else
            out.push_back(rel + " = " + sha256_hex(read_file(entry.path())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// "filename module time|NULL" of every installed row of the database file
// `db_path`, by filename.
inline std::vector<std::string> installed_rows(const PathString& db_path) {
    SQLite3 db;
    db.open(db_path);
    SQLite3::Statement select(db,
                              "SELECT filename, module, filetime IS NULL FROM installed "
                              "ORDER BY filename");
    std::vector<std::string> out;
    while (select.step()) {
        std::string name = select.column_text();
        std::string module = select.column_text();
        out.push_back(name + " " + module + (select.column_int64() ? " NULL" : " time"));
    }
    return out;
}

// A row as a hand edit of the database would add it: the size and hash of
// `content`, no filetime.
inline void add_installed_row(const PathString& db_path, const std::string& name,
                              const std::string& content, const std::string& module) {
    SQLite3 db;
    db.open(db_path);
    SQLite3::Statement insert(
        db, "INSERT INTO installed(filename, filesize, filehash, module) VALUES (?, ?, ?, ?)");
    insert.bind_text(name).bind_int64(static_cast<int64_t>(content.size()));
    insert.bind_text(sha256_hex(content)).bind_text(module);
    insert.step();
}

inline InstallConfig read_install_config(const PathString& path) {
    InstallConfig config;
    apply_config_json(config, read_file(path));
    return config;
}

}  // namespace orn::Updater::test
