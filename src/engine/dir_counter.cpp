/*
 * Counts files per directory, adding each one to its directory and to every ancestor, so that a
 * directory can be removed once no counted file is left below it. Engine::count_dirs refills a
 * counter from a table's filenames; add_dir and release_dir then adjust it one file at a time.
 * Keys are compared as text, so a release must spell the directory as it was counted.
 */
#include "engine/dir_counter.h"

#include <stdexcept>

#include "db/sqlite3.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace orn::Updater {

namespace {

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

int32_t DirCounter::count(const std::string& dir) const {
    auto it = counts_.find(dir);
    return it == counts_.end() ? 0 : it->second;
}

void DirCounter::add(const std::string& dir) {
    for (std::string d = dir; !d.empty(); d = parent_path(d)) ++counts_[d];
}

// With files a/b/x and a/y counted, a/b/ holds 1 and a/ holds 2; releasing a/b/ erases its entry,
// lowers a/ to 1 and returns just a/b/.
std::vector<std::string> DirCounter::release(const std::string& dir) {
    std::vector<std::string> emptied;
    for (std::string d = dir; !d.empty(); d = parent_path(d)) {
        auto it = counts_.find(d);
        if (it == counts_.end()) continue;
        if (--it->second <= 0) {
            counts_.erase(it);
            emptied.push_back(d);
        }
    }
    return emptied;
}

// ---------------------------------------------------------------------------

void Engine::count_dirs(DirCounter& counter, const std::string& table) {
    if (!is_table_name(table)) throw std::logic_error("Not a table name: " + table);
    // Cleared only after the name check, so a refused table keeps the old counts, while a query
    // failing midway leaves partial ones.
    counter.clear();
    SQLite3::Statement select(db(), "SELECT filename FROM " + table);
    std::string filename;
    while (select.step()) {
        select.column_text(filename);
        counter.add(parent_path(filename));
    }
}

void Engine::add_dir(DirCounter& counter, const std::string& dir) {
    counter.add(dir);
}

void Engine::release_dir(DirCounter& counter, const std::string& dir, const PathString& base) {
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
