/*
 * Makes installations of 1.0 with an update to 2.0 waiting, and judges what a disturbed update
 * leaves behind. InstalledRelease does the costly setup once per server count, and each
 * CellInstallation copies its game folder, so cells do not disturb each other's files. The checks
 * read the version from autoupdate.cfg, build an expectation for it and hand that to
 * check_consistency(). Part-way states get their expectation from the files on disk and the
 * database rows instead. The shared releases sit in one static map without a lock.
 */
#include "support/fault_matrix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "db/sqlite3.h"
#include "support/consistency.h"
#include "support/install_state.h"
#include "support/updater_run.h"

namespace orn::test {

namespace fs = std::filesystem;

namespace {

// The installation, the expected files and config_of() all use this list, so they change together.
const std::vector<std::string> kModules = {"base", "maps"};
// The player's own files: a save game, and a map at the name 2.0 adds, which
// the update has to move aside into a backup.
const std::map<std::string, std::string> kPlayerFiles = {
    {"saves/slot1.sav", "the player's save"},
    {"maps/new.map", "the player's own map"},
};

// Built on first use. What forget_all() has not dropped by then is destroyed at program exit,
// after the tests.
std::map<int, std::unique_ptr<InstalledRelease>>& releases() {
    static std::map<int, std::unique_ptr<InstalledRelease>> all;
    return all;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  " + line + "\n";
    return out;
}

}  // namespace

ReleaseFiles release_1() {
    return sample_release();
}

// Appending to the two files changes their size as well as their content. The erased file is the
// one that must be gone once 2.0 is in place.
ReleaseFiles release_2() {
    ReleaseFiles files = sample_release();
    files[kBig] += "2.0";
    files[kMap] += "2.0";
    files.erase("base/common/data/drop.txt");
    // Installs as maps/new.map, the name at which kPlayerFiles puts the player's own map.
    files["maps/common/maps/new.map"] = "a map new in 2.0";
    return files;
}

InstalledRelease::InstalledRelease(int servers) : f(servers) {
    f.publish("1.0", release_1());
    f.init_game(kModules, "EN");
    const ProgramResult r = f.run({"update"});
    if (r.exit_code != 0) throw std::runtime_error("installing 1.0 failed:\n" + r.output);
    for (const auto& [name, content] : kPlayerFiles) f.write_game(name, content);
    f.publish("2.0", release_2());
}

InstalledRelease& InstalledRelease::shared(int servers) {
    auto& slot = releases()[servers];
    // If the constructor throws, the slot stays empty and the next call tries again.
    if (!slot) slot = std::make_unique<InstalledRelease>(servers);
    return *slot;
}

// References handed out by shared() are dangling after this.
void InstalledRelease::forget_all() {
    releases().clear();
}

// The folder path is made from dir, which works because dir is declared before game_ and so is
// constructed first.
CellInstallation::CellInstallation(const InstalledRelease& release) : game_(dir / "game") {
    fs::copy(release.f.game(), game_, fs::copy_options::recursive);
}

std::vector<std::string> CellInstallation::argv(const std::vector<std::string>& args) const {
    return updater_argv(args);
}

ProgramOptions CellInstallation::options() const {
    return updater_options(dir, game_);
}

ProgramResult CellInstallation::update(const std::vector<std::string>& prefix, double timeout,
                                       const std::vector<std::string>& env) {
    // With a prefix the first program started is the prefix's, and the updater's command line
    // follows as its arguments.
    std::vector<std::string> full = prefix;
    for (const auto& arg : argv({"update"})) full.push_back(arg);
    ProgramOptions o = options();
    o.timeout_seconds = timeout;
    o.env.insert(o.env.end(), env.begin(), env.end());
    return run_program(full, o);
}

std::string CellInstallation::version() const {
    try {
        Updater::InstallConfig c;
        Updater::apply_config_json(c, read_file(game_ + "/autoupdate.cfg"));
        return c.version;
    } catch (const std::exception&) {
        // A missing or broken file ends here too, and expect_checked() then reports the empty
        // version as a failure.
        return "";
    }
}

namespace {

// autoupdate.cfg is valid when it parses and names `version` and the modules.
std::function<bool(const std::string&)> config_of(const std::string& version) {
    // The version is captured by value, since the returned function is stored and called after the
    // reference parameter may be gone.
    return [version](const std::string& text) {
        Updater::InstallConfig c;
        try {
            Updater::apply_config_json(c, text);
        } catch (const std::exception&) {
            return false;
        }
        return c.version == version && c.modules == kModules;
    };
}

// Names read before an error are kept, so the result can be a part of the rows.
std::set<std::string> installed_names(const PathString& db_path) {
    std::set<std::string> out;
    try {
        Updater::SQLite3 db;
        db.open(path_utf8(db_path));
        Updater::SQLite3::Statement select(db, "SELECT filename FROM installed");
        while (select.step()) out.insert(select.column_text());
    } catch (const std::exception&) {
        // An unreadable database is the checker's to report.
    }
    return out;
}

}  // namespace

void CellInstallation::expect_consistent(const std::string& when) const {
    expect_checked(when, false, false);
}

void CellInstallation::expect_sound(const std::string& when, bool stale_rows) const {
    expect_checked(when, true, stale_rows);
}

void CellInstallation::expect_checked(const std::string& when, bool part_way,
                                      bool stale_rows) const {
    const std::string version = this->version();
    // Without a known version there is no file list to compare with, so the check stops at this
    // failure.
    if (version != "1.0" && version != "2.0") {
        ADD_FAILURE() << when << ": autoupdate.cfg names version '" << version << "'";
        return;
    }
    const auto v1 = ReleaseFixture::expected(release_1(), kModules, "EN");
    const auto v2 = ReleaseFixture::expected(release_2(), kModules, "EN");
    ConsistencyExpectation expect;
    expect.files = version == "1.0" ? v1 : v2;
    expect.player_files = kPlayerFiles;
    expect.config_valid = config_of(version);
    if (part_way) {
        // Files of either version, each as its row says; one moved in before
        // its row was written is kept like a player's file.
        const auto rows = installed_names(game_ + "/autoupdate.dat");
        // From here the list is built from what is on disk, so a file that neither version has
        // delivered yet is not demanded.
        expect.files.clear();
        for (const auto& [name, content] : files_below_game()) {
            const bool release_file = (v1.count(name) && v1.at(name) == content) ||
                                      (v2.count(name) && v2.at(name) == content);
            // Content that matches neither version, such as a half-written file, enters neither
            // list. The player's names are skipped so that the content set for them above is not
            // replaced by the release's.
            if (!release_file || kPlayerFiles.count(name)) continue;
            if (rows.count(name))
                expect.files[name] = content;
            else
                expect.player_files[name] = content;
        }
    }
    auto problems = check_consistency(game_, expect);
    if (stale_rows) {
        // Rows of files deleted, or deleted and then replaced by files moved
        // in when the rows could not be written: neither vouches for what is
        // there, so the next run's check looks at those files again.
        std::erase_if(problems, [&](const std::string& p) {
            // These texts have to match the wording of check_consistency(); if that changes, the
            // filter lets the faults through and cells with stale rows fail.
            return p.starts_with("installed row names a missing file ") ||
                   (p.starts_with("installed row of ") &&
                    p.ends_with(" is stale: the file has another size or time"));
        });
    }
    EXPECT_TRUE(problems.empty()) << when << ", at " << version << ":\n" << joined(problems);
}

std::map<std::string, std::string> CellInstallation::files_below_game() const {
    std::map<std::string, std::string> out;
    // The loop holds the iterator itself because disable_recursion_pending() is a method of it,
    // not of the entry.
    for (auto it = fs::recursive_directory_iterator(game_);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), game_).generic_string();
        // Together with the depth test this covers names at the top only: autoupdate.cfg is left
        // out, while saves/autoupdate.txt would be listed.
        const bool state = rel.rfind("autoupdate", 0) == 0 || rel == "Config" ||
                           rel == "_downloads" || rel.rfind("_backup.", 0) == 0;
        if (it.depth() == 0 && state) {
            // Otherwise the walk would go on into _downloads and list its files, which at depth 1
            // no longer count as state.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[rel] = read_file(it->path().string());
    }
    return out;
}

void CellInstallation::expect_next_run_completes() {
    const ProgramResult r = update();
    EXPECT_EQ(r.exit_code, 0) << "the next normal run:\n" << r.output;
    // Checked on its own, because expect_consistent() is also content with an intact 1.0.
    EXPECT_EQ(version(), "2.0");
    expect_consistent("after the next normal run");
    // An empty folder there (one a run that lost the race for the database
    // made for its staging) holds nothing; a file would be a leftover.
    std::vector<std::string> staged;
    if (fs::exists(game_ + "/_downloads")) {
        for (std::string& entry : Updater::test::listing(game_ + "/_downloads"))
            if (!entry.ends_with('/')) staged.push_back(std::move(entry));
    }
    EXPECT_TRUE(staged.empty()) << "files left staged after a complete run:\n" << joined(staged);
}

void expect_clear_failure(const ProgramResult& r) {
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const size_t at = r.output.find("Error: ");
    // The text "Error: " is 7 characters long, so at + 7 is where the reason starts. "Error: x"
    // and a newline pass; a newline straight after the space does not. The size is tested first,
    // so the index stays within the output.
    EXPECT_TRUE(at != std::string::npos && r.output.size() > at + 8 && r.output[at + 7] != '\n')
        << "no error line:\n"
        << r.output;
}

void expect_complete_or_clear_failure(const ProgramResult& r) {
    // Any code other than 0 must then be exactly 1, so a run ended by a crash does not pass as a
    // clear failure.
    if (r.exit_code != 0) expect_clear_failure(r);
}

}  // namespace orn::test
