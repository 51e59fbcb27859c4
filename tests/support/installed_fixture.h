// An engine on a real installation in a temporary folder, with its database
// open, and helpers to lay out files and rows of the installed table.
// Header-only; for tests of the engine's check, uninstall and planning work.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater::test {

inline std::string sha256_hex(const std::string& content) {
    Sha256 hash;
    hash.update(content.data(), content.size());
    return Sha256::to_hex(hash.finish());
}

class InstalledFixture : public ::testing::Test {
  protected:
    InstalledFixture() {
        engine.set_base_dir(base.path());
        engine.open_db();
    }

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
            engine.db(),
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
        SQLite3::Statement select(engine.db(), "SELECT 1 FROM installed WHERE filename = ?");
        select.bind_text(name);
        return select.step();
    }

    // The recorded filetime; std::nullopt for NULL. The row must exist.
    std::optional<int64_t> row_time(const std::string& name) {
        SQLite3::Statement select(engine.db(),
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
        SQLite3::Statement select(engine.db(), sql);
        return select.step() ? select.column_int64() : -1;
    }

    // The log lines after the opening one.
    std::string lines() const { return controller.log.substr(controller.log.find("\r\n") + 2); }

    orn::test::TempDir base;
    ScriptedController controller;
    Engine engine{controller};
};

}  // namespace orn::Updater::test
