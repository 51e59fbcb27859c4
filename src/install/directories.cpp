#include "install/directories.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "db/sqlite3.h"
#include "platform/install_tree.h"
#include "platform/path.h"
#include "platform/trash.h"

namespace orn::Updater {

namespace {

using Kind = InstallTree::Kind;

constexpr int kBackupSlots = 1000;

// A level names a directory ("a/b/"); as the name of a thing in the way it
// loses its trailing separator.
std::string without_trailing_slash(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Something is there that a backup must not overwrite. Behind a folder that
// is not one ("blocked") nothing is there yet: make_dirs clears the way.
bool occupied(Kind kind) {
    return kind != Kind::absent && kind != Kind::blocked;
}

// `dir`, the base directory or a folder inside it, as the relative name of
// a folder in the tree ("" for the base itself, else ending in '/').
std::string folder_in(const InstallTree& tree, const PathString& dir) {
    const PathString& base = tree.base();
    if (dir == base) return std::string();
    size_t n = base.size();
    const auto separator = [](PathChar c) { return c == '/' || c == kNativeSeparator; };
    bool inside = !base.empty() && dir.size() > n && dir.compare(0, n, base) == 0;
    if (inside && !separator(base.back())) inside = separator(dir[n++]);
    if (!inside) throw std::invalid_argument("Not a folder of the installation: " + path_utf8(dir));
    std::string rel = path_utf8(dir.substr(n));
    if (kNativeSeparator != '/') std::replace(rel.begin(), rel.end(), char(kNativeSeparator), '/');
    rel = without_trailing_slash(rel);
    return rel.empty() ? rel : rel + "/";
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

Directories::Directories(Controller& controller, BaseTree& tree, InstallDb& db)
    : controller_(controller), tree_(tree), db_(db) {}

void Directories::backup(const std::string& name) {
    controller_.log_info("BACKUP %s", name.c_str());
    InstallTree& tree = tree_.get();
    if (backup_name_.empty()) backup_name_ = new_backup_dir();
    if (occupied(tree.stat(backup_name_ + "/" + name).kind)) {
        // The same name was backed up before in this run; keep both copies.
        backup_name_ = new_backup_dir();
    }
    backup_dir_ = tree.path_of(backup_name_);
    make_dirs(backup_name_ + "/" + parent_path(name), false);
    tree.move(name, backup_name_ + "/" + name);
    ++backups_;
    if (backup_folders_.empty() || backup_folders_.back() != backup_name_)
        backup_folders_.push_back(backup_name_);
}

std::string Directories::new_backup_dir() {
    InstallTree& tree = tree_.get();
    for (int i = 0; i < kBackupSlots; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%03d", installation_names::kBackupPrefix, i);
        if (tree.stat(name).kind != Kind::absent) continue;
        const std::string path_text = path_utf8(tree.path_of(name));
        controller_.log_debug("BACKUP_MKDIR %s", path_text.c_str());
        tree.make_dir(name);
        return name;
    }
    throw std::runtime_error("Can't create backup directory in 1000 attempts");
}

bool Directories::has_dirs(const std::string& dir) {
    // A real directory reached without a link has real directories above it.
    return dir.empty() || tree_.get().stat(without_trailing_slash(dir)).kind == Kind::directory;
}

void Directories::make_dirs(const std::string& dir, bool backup_files) {
    InstallTree& tree = tree_.get();
    // Usually there already.
    if (has_dirs(dir)) return;
    std::vector<std::string> levels;
    for (std::string d = dir; !d.empty(); d = parent_path(d)) levels.push_back(d);

    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const std::string& level = *it;
        const std::string as_file = without_trailing_slash(level);
        const Kind kind = tree.stat(as_file).kind;
        if (kind == Kind::directory) continue;
        // A link here is in the way like a file: moved away as the link, so
        // the new level is a real directory of the installation.
        if (occupied(kind)) {
            if (backup_files)
                backup(as_file);
            else
                recycle_file(tree.path_of(as_file));
        }
        const std::string path_text = path_utf8(tree.path_of(level));
        controller_.log_info("MKDIR %s", path_text.c_str());
        tree.make_dir(level);
    }
}

void Directories::make_dirs(const PathString& base, const std::string& dir, bool backup_files) {
    make_dirs(folder_in(tree_.get(), base) + dir, backup_files);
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

void Directories::release_dir(DirCounter& counter, const std::string& dir) {
    release_dir(counter, dir, tree_.get().base());
}

void Directories::release_dir(DirCounter& counter, const std::string& dir, const PathString& base) {
    InstallTree& tree = tree_.get();
    const std::string folder = folder_in(tree, base);
    // Deepest first, so that an emptied chain goes bottom-up.
    for (const std::string& released : counter.release(dir)) {
        const std::string d = folder + released;
        const std::string path_text = path_utf8(tree.path_of(d));
        controller_.log_info("RMDIR %s", path_text.c_str());
        try {
            tree.remove_dir(d);
        } catch (const std::runtime_error& e) {
            // Untracked files may still live there, or a link stands in its
            // place; the parents are tried anyway.
            controller_.log_error("RMDIR %s", e.what());
        }
    }
}

}  // namespace orn::Updater
