/*
 * Compares an installation folder with what a test expects and returns each discrepancy as a line
 * of text, so an empty list means a match. check_consistency runs three passes over the same root:
 * the files on disk, the installed table of autoupdate.dat, and autoupdate.cfg. They append to one
 * shared list and none stops the next, so a single call can report problems of all three kinds.
 */
#include "support/consistency.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>

#include "db/sqlite3.h"
#include "platform/file_system.h"
#include "support/install_state.h"
#include "support/temp_dir.h"

namespace orn::test {

namespace fs = std::filesystem;
using Updater::SQLite3;
using Updater::test::sha256_hex;

namespace {

bool is_backup(const std::string& top) {
    // Searching backwards from position 0 can match only at the start: "_backup.1" passes,
    // "my_backup.1" does not.
    return top.rfind("_backup.", 0) == 0;
}

// The updater's own state at the top of the installation, never obsolete.
bool is_updater_state(const std::string& top) {
    // The first test is a prefix test too, so it covers autoupdate.dat, autoupdate.cfg and any
    // other top name that begins this way.
    return top.rfind("autoupdate", 0) == 0 || top == "Config" || top == "_downloads" ||
           is_backup(top);
}

// Every non-folder entry below `root` (links not followed) outside the
// updater's state, by relative name; also the names of the backup folders.
struct Listing {
    std::map<std::string, fs::path> entries;
    std::vector<fs::path> backups;
};

Listing list_game(const fs::path& root) {
    Listing out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        // Only names at the top are exempt: a "Config" folder deeper down is listed like the rest.
        // Exempt folders are not entered, so their content never shows up as obsolete.
        if (it.depth() == 0 && is_updater_state(rel)) {
            if (is_backup(rel) && it->is_directory()) out.backups.push_back(it->path());
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // is_directory() follows links, so a link to a folder needs the second test to be listed
        // as an entry.
        if (!it->is_directory() || it->is_symlink()) out.entries[rel] = it->path();
    }
    return out;
}

// The content of a regular file, or nothing when it is missing or no file.
bool read_regular(const fs::path& path, std::string& out) {
    std::error_code ec;
    // symlink_status does not follow links, so a link standing where a file is expected counts as
    // missing.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    try {
        out = read_file(path.string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void check_files(const fs::path& root, const ConsistencyExpectation& expect,
                 std::vector<std::string>& problems) {
    const Listing listing = list_game(root);
    std::map<std::string, std::string> wanted = expect.files;
    // insert keeps existing keys: for a name in both maps, the content from expect.files is the
    // one required.
    wanted.insert(expect.unlisted_files.begin(), expect.unlisted_files.end());
    for (const auto& [name, content] : wanted) {
        std::string actual;
        if (!read_regular(root / name, actual))
            problems.push_back("missing file " + name);
        else if (actual != content)
            problems.push_back("wrong content in " + name + " (" + std::to_string(actual.size()) +
                               " bytes, expected " + std::to_string(content.size()) + ")");
    }
    // The opposite direction, by name only: whatever is on disk must be wanted or belong to the
    // player.
    for (const auto& [name, path] : listing.entries) {
        if (!wanted.count(name) && !expect.player_files.count(name))
            problems.push_back("obsolete file " + name);
    }
    // A player's file may have stayed in place or moved to a backup folder under the same relative
    // name. Either copy counts only if its content is unchanged.
    for (const auto& [name, content] : expect.player_files) {
        std::string actual;
        bool kept = read_regular(root / name, actual) && actual == content;
        for (const auto& backup : listing.backups) {
            if (kept) break;
            kept = read_regular(backup / name, actual) && actual == content;
        }
        if (!kept) problems.push_back("player's file lost: " + name);
    }
}

void check_database(const fs::path& root, const ConsistencyExpectation& expect,
                    std::vector<std::string>& problems) {
    const fs::path path = root / "autoupdate.dat";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        problems.push_back("autoupdate.dat is missing");
        return;
    }
    try {
        SQLite3 db;
        db.open(path.string());
        {
            SQLite3::Statement check(db, "PRAGMA integrity_check");
            // SQLite answers with the single row "ok" for a sound database, otherwise with rows
            // that describe the damage.
            while (check.step()) {
                const std::string line = check.column_text();
                if (line != "ok") problems.push_back("autoupdate.dat integrity: " + line);
            }
        }
        std::map<std::string, bool> seen;
        SQLite3::Statement rows(db, "SELECT filename, filesize, filehash, filetime FROM installed");
        while (rows.step()) {
            // The column calls take no index, so they must keep the order of the SELECT.
            const std::string name = rows.column_text();
            const int64_t size = rows.column_int64();
            const std::string hash = rows.column_text();
            const int64_t filetime = rows.column_int64();
            seen[name] = true;
            std::string actual;
            uint64_t disk_time = 0;
            if (!read_regular(root / name, actual)) {
                problems.push_back("installed row names a missing file " + name);
            } else if (static_cast<int64_t>(actual.size()) != size || sha256_hex(actual) != hash) {
                // A row promises its content only for its size and time: one
                // left behind by a run that could not commit no longer
                // vouches for the file standing there now.
                const bool vouches = static_cast<int64_t>(actual.size()) == size &&
                                     get_file_info((root / name).string(), nullptr, &disk_time) &&
                                     static_cast<int64_t>(disk_time) == filetime;
                // Both cases are problems and only the wording differs. With a row for 10 bytes,
                // other content of 10 bytes with the recorded time is vouched for, while a file of
                // 12 bytes makes the row stale.
                problems.push_back("installed row of " + name +
                                   (vouches ? " vouches for other content than the disk's"
                                            : " is stale: the file has another size or time"));
            }
        }
        // Only expect.files must have rows. Names from unlisted_files need none, but a row that
        // does exist for one was checked above.
        for (const auto& [name, content] : expect.files) {
            if (!seen.count(name)) problems.push_back("no installed row for " + name);
        }
    } catch (const std::exception& e) {
        // A database that cannot be read becomes one more problem, and those found before the
        // exception stay in the list.
        problems.push_back(std::string("autoupdate.dat unreadable: ") + e.what());
    }
}

// Without a config_valid function, any autoupdate.cfg that is present and not empty passes.
void check_config(const fs::path& root, const ConsistencyExpectation& expect,
                  std::vector<std::string>& problems) {
    std::string text;
    if (!read_regular(root / "autoupdate.cfg", text))
        problems.push_back("autoupdate.cfg is missing");
    else if (text.empty())
        problems.push_back("autoupdate.cfg is empty");
    else if (expect.config_valid && !expect.config_valid(text))
        problems.push_back("autoupdate.cfg is no valid version: " + text);
}

}  // namespace

std::function<bool(const std::string&)> config_one_of(std::vector<std::string> texts) {
    // The closure owns the list, so it can outlive the caller's. The match is exact, down to a
    // trailing newline, and an empty list accepts nothing.
    return [texts = std::move(texts)](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
}

std::vector<std::string> check_consistency(const PathString& game,
                                           const ConsistencyExpectation& expect) {
    std::vector<std::string> problems;
    const fs::path root(game);
    check_files(root, expect, problems);
    check_database(root, expect, problems);
    check_config(root, expect, problems);
    return problems;
}

}  // namespace orn::test
