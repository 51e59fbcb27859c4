/*
 * Moves installed files aside into a numbered backup folder under the base directory and creates
 * the directories that files are moved into. The current folder is kept in backup_dir_, made at
 * the first backup and replaced when a name comes up twice. backup() and make_dirs() call each
 * other, and the backup_files flag keeps that from going round endlessly.
 */
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "engine/engine.h"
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

}  // namespace

void Engine::backup(const std::string& name) {
    controller_.log_info("BACKUP %s", name.c_str());
    // Created on demand, so a run that backs up nothing leaves no empty folder.
    if (backup_dir_.empty()) backup_dir_ = new_backup_dir();

    const PathString native_name = to_native(name);
    const PathString source = join_path(base_dir_, native_name);
    PathString target = join_path(backup_dir_, native_name);
    // If _backup.000 already holds a.txt, the second a.txt goes to _backup.001, and so do the
    // backups after it.
    if (path_exists(target)) {
        // The same name was backed up before in this run; keep both copies.
        backup_dir_ = new_backup_dir();
        // The target was built from the old folder and must be joined again.
        target = join_path(backup_dir_, native_name);
    }
    // The flag is false because a file in the way inside the backup folder must be recycled;
    // backing it up would lead back here.
    make_dirs(backup_dir_, parent_path(name), false);
    move_file(source, target);
}

PathString Engine::new_backup_dir() {
    // Takes the lowest free number; folders left by earlier runs are skipped, not reused.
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

void Engine::make_dirs(const PathString& base, const std::string& dir, bool backup_files) {
    std::vector<std::string> levels;
    // Collects the deepest level first: "a/b/" and then "a/".
    for (std::string d = dir; !d.empty(); d = parent_path(d)) levels.push_back(d);

    // Walked in reverse, so the outermost level comes first and a file standing at "a" is cleared
    // before "a/b/" is created beneath it.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const std::string& level = *it;
        const PathString path = join_path(base, to_native(level));
        const std::string as_file = without_trailing_slash(level);
        const PathString file_path = join_path(base, to_native(as_file));
        if (is_directory(file_path)) continue;
        if (path_exists(file_path)) {
            // The name without its separator is passed, since backup() moves the file itself.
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

}  // namespace orn::Updater
