#include "engine/directories.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "db/sqlite3.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/trash.h"

namespace orn::Updater {

namespace {

constexpr int kBackupSlots = 1000;

// A level names a directory ("a/b/"); as the path of a file in the way it
// must lose its trailing separator, or POSIX refuses to look at it.
std::string without_trailing_slash(std::string name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    return name;
}

// The table name is pasted into SQL, so only a plain lower-case identifier
// may pass.
bool is_table_name(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Directories::Directories(Controller& controller, const PathString& base_dir, InstallDb& db)
    : controller_(controller), base_dir_(base_dir), db_(db) {}

void Directories::backup(const std::string& name) {
    controller_.log_info("BACKUP %s", name.c_str());
    if (backup_dir_.empty()) backup_dir_ = new_backup_dir();

    const PathString native_name = to_native(name);
    const PathString source = join_path(base_dir_, native_name);
    PathString target = join_path(backup_dir_, native_name);
    if (path_exists(target)) {
        // The same name was backed up before in this run; keep both copies.
        backup_dir_ = new_backup_dir();
        target = join_path(backup_dir_, native_name);
    }
    make_dirs(backup_dir_, parent_path(name), false);
    move_file(source, target);
}

PathString Directories::new_backup_dir() {
    for (int i = 0; i < kBackupSlots; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "_backup.%03d", i);
        PathString path = join_path(base_dir_, to_native(name));
        if (path_exists(path)) continue;
        std::string path_text = path_utf8(path);
        controller_.log_debug("BACKUP_MKDIR %s", path_text.c_str());
        create_directories(path);
        return path;
    }
    throw std::runtime_error("Can't create backup directory in 1000 attempts");
}

void Directories::make_dirs(const PathString& base, const std::string& dir, bool backup_files) {
    std::vector<std::string> levels;
    for (std::string d = dir; !d.empty(); d = parent_path(d)) levels.push_back(d);

    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const std::string& level = *it;
        const PathString path = join_path(base, to_native(level));
        const std::string as_file = without_trailing_slash(level);
        const PathString file_path = join_path(base, to_native(as_file));
        if (is_directory(file_path)) continue;
        if (path_exists(file_path)) {
            if (backup_files)
                backup(as_file);
            else
                recycle_file(file_path);
        }
        std::string path_text = path_utf8(path);
        controller_.log_info("MKDIR %s", path_text.c_str());
        create_directories(path);
    }
}

void Directories::count_dirs(DirCounter& counter, const std::string& table) {
    if (!is_table_name(table)) throw std::logic_error("Not a table name: " + table);
    counter.clear();
    SQLite3::Statement select(db_.sql(), "SELECT filename FROM " + table);
    std::string filename;
    while (select.step()) {
        select.column_text(filename);
        counter.add(parent_path(filename));
    }
}

void Directories::add_dir(DirCounter& counter, const std::string& dir) {
    counter.add(dir);
}

void Directories::release_dir(DirCounter& counter, const std::string& dir, const PathString& base) {
    // Deepest first, so that an emptied chain goes bottom-up.
    for (const std::string& d : counter.release(dir)) {
        PathString path = join_path(base, to_native(d));
        std::string path_text = path_utf8(path);
        controller_.log_info("RMDIR %s", path_text.c_str());
        try {
            remove_directory(path);
        } catch (const std::runtime_error& e) {
            // Untracked files may still live there; the parents are tried anyway.
            controller_.log_error("RMDIR %s", e.what());
        }
    }
}

}  // namespace orn::Updater
