// One installation in a temporary folder, and helpers to lay out files and
// rows of its installed table: InstallationRows is the part that needs only
// an open database; InstallationFixture opens one itself, with the base
// tree on the same folder, for tests of the concerns below the engine
// (installed_fixture.h has the same with an engine). LinkedInstall<...>
// plants symbolic links in either. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/install_db.h"
#include "install/base_tree.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/install_state.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater::test {

class InstallationRows : public ::testing::Test {
  protected:
    // The open database of the installation.
    virtual SQLite3& db() = 0;

    // The file's current last-write time (0 when it cannot be queried).
    uint64_t file_time(const std::string& rel) const {
        uint64_t time = 0;
        get_file_info(base / rel, nullptr, &time);
        return time;
    }

    // A row of `installed`; std::nullopt stores NULL as the filetime.
    void add_row(const std::string& name, int64_t size, const std::string& hash,
                 std::optional<int64_t> filetime, const std::string& module) {
        SQLite3::Statement insert(
            db(),
            "INSERT OR REPLACE INTO installed(filename, filesize, filehash, filetime, module) "
            "VALUES (?, ?, ?, ?, ?)");
        insert.bind_text(name).bind_int64(size).bind_text(hash);
        if (filetime)
            insert.bind_int64(*filetime);
        else
            insert.bind_null();
        insert.bind_text(module);
        insert.step();
    }

    // Writes the file and records it as installed and verified now.
    void install(const std::string& rel, const std::string& content, const std::string& module) {
        base.write(rel, content);
        add_row(rel, static_cast<int64_t>(content.size()), sha256_hex(content),
                static_cast<int64_t>(file_time(rel)), module);
    }

    bool has_row(const std::string& name) {
        SQLite3::Statement select(db(), "SELECT 1 FROM installed WHERE filename = ?");
        select.bind_text(name);
        return select.step();
    }

    // The recorded filetime; std::nullopt for NULL. The row must exist.
    std::optional<int64_t> row_time(const std::string& name) {
        SQLite3::Statement select(db(),
                                  "SELECT filetime IS NULL, filetime FROM installed "
                                  "WHERE filename = ?");
        select.bind_text(name);
        EXPECT_TRUE(select.step()) << "no row for " << name;
        const bool is_null = select.column_int64() != 0;
        const int64_t time = select.column_int64();
        if (is_null) return std::nullopt;
        return time;
    }

    int64_t count(const std::string& sql) {
        SQLite3::Statement select(db(), sql);
        return select.step() ? select.column_int64() : -1;
    }

    // The log lines after the opening one.
    std::string lines() const { return controller.log.substr(controller.log.find("\r\n") + 2); }

    orn::test::TempDir base;
    ScriptedController controller;
};

// The installation's database open with its schema (without the engine's
// SQL functions) and its base tree.
class InstallationFixture : public InstallationRows {
  protected:
    InstallationFixture() { install_db.open(base_dir); }
    SQLite3& db() override { return install_db.sql(); }

    PathString base_dir = base.path();
    BaseTree tree{base_dir};
    InstallDb install_db{controller};
};

// An installation where two symbolic links lead outside: the folder "data"
// to a folder holding files that match installed rows ("x.dat" vouched for,
// "b/y.dat" with a matching hash), one that does not ("odd.dat") and an empty
// subfolder ("b/empty/"); the file "bin/tool" to a file outside, vouched for.
// Their rows (module "m") are what registering the files through the links
// would have recorded. "plain.txt" is a real installed file of "m".
template <class Fixture>
class LinkedInstall : public Fixture {
  protected:
    using Fixture::add_row;
    using Fixture::base;
    using Fixture::install;

    LinkedInstall() {
        namespace fs = std::filesystem;
        outside.write("data/x.dat", "x data");
        outside.write("data/b/y.dat", "y data");
        outside.write("data/odd.dat", "changed");
        fs::create_directories(outside / "data/b/empty");
        outside.write("tool", "tool binary");
        fs::create_directory_symlink(outside / "data", base / "data");
        fs::create_directories(base / "bin");
        fs::create_symlink(outside / "tool", base / "bin/tool");

        add_linked_row("data/x.dat", "x data", true);
        add_linked_row("data/b/y.dat", "y data", false);
        add_linked_row("data/odd.dat", "as shipped", false);
        add_linked_row("bin/tool", "tool binary", true);
        install("plain.txt", "plain", "m");
        before = listing(outside.path());
    }

    // Whether `rel` in the base directory is a symbolic link to `target`
    // (a path outside).
    bool links_to(const std::string& rel, const std::string& target) const {
        namespace fs = std::filesystem;
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(base / rel, ec)) &&
               fs::read_symlink(base / rel, ec).native() == outside / target;
    }

    TempDir outside;
    std::vector<std::string> before;  // listing(outside) after the set-up

  private:
    // `vouched`: the time the file behind the link has now, as a check
    // through the link would have recorded; else NULL.
    void add_linked_row(const std::string& rel, const std::string& content, bool vouched) {
        uint64_t time = 0;
        get_file_info(base / rel, nullptr, &time);  // follows the link
        std::optional<int64_t> filetime;
        if (vouched) filetime = static_cast<int64_t>(time);
        add_row(rel, static_cast<int64_t>(content.size()), sha256_hex(content), filetime, "m");
    }
};

}  // namespace orn::Updater::test
