// The upgrade from the previous updater's files: a zipped manifest made like
// a version's zipdb, a cache archive "autoupdate.cache" holding
// "filecache.json", and real installed files whose sizes and times the cache
// does or does not match.
#include "engine/db_upgrade.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/install_config.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "support/install_state.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"
#include "support/zipdb_writer.h"

namespace orn::Updater {
namespace {

using test::sha256_hex;

// One file of the old installation: its content on disk (nullopt: not on
// disk) and what the cache says about it (nullopt: no cache entry).
struct OldFile {
    const char* name;
    const char* module;  // nullptr: not in the old manifest
    std::optional<std::string> content;
    // Cache entry relative to the file: size and time offsets, or a time of 0.
    bool cached;
    int64_t size_delta = 0;
    int64_t time_delta = 0;
    bool zero_time = false;
};

class DbUpgradeTest : public ::testing::Test {
  protected:
    DbUpgradeTest() {
        engine.set_base_dir(base.path());
        engine.config().modules = {"core", "extra"};
        engine.config().arch = "linux_x86_64";
        engine.config().lang = "EN";
    }

    // Lays out the files, the old manifest (version 1.2.3) and, unless
    // `cache` is empty, the cache archive with `cache` as filecache.json.
    void lay_out(const std::vector<OldFile>& files) {
        orn::test::Zipdb z;
        z.version = "1.2.3";
        z.launch = "bin/game.exe";
        z.module("other").part("common").add_content("other/o.dat", "other");
        for (const OldFile& f : files) {
            const std::string content = f.content.value_or("listed only");
            if (f.content) base.write(f.name, *f.content);
            if (f.module) z.module(f.module).part(part_of(f.name)).add_content(f.name, content);
        }
        z.write(work / "autoupdate.zipdb");
    }
    static std::string part_of(const std::string& name) {
        if (name.rfind("text/", 0) == 0) return "lang_EN";
        if (name.rfind("lib/", 0) == 0) return "arch_linux_x86_64";
        return "common";
    }
    // The JSON list the previous updater kept of the files it had verified.
    std::string cache_json(const std::vector<OldFile>& files) const {
        std::string json = "[";
        for (const OldFile& f : files) {
            if (!f.cached) continue;
            uint64_t size = 0, time = 0;
            get_file_info(base / f.name, &size, &time);
            if (!f.content) size = 11, time = 132000000000000000ull;
            if (json.size() > 1) json += ",";
            json += "[\"" + std::string(f.name) + "\",\"" +
                    sha256_hex(f.content.value_or("listed only")) + "\"," +
                    std::to_string(static_cast<int64_t>(size) + f.size_delta) + "," +
                    std::to_string(f.zero_time ? 0 : static_cast<int64_t>(time) + f.time_delta) +
                    "]";
        }
        return json + "]";
    }
    void write_cache(const std::string& json) {
        orn::test::write_zip(work / "autoupdate.cache", {{"filecache.json", json}});
    }
    void upgrade() { engine.upgrade_db(work / "autoupdate.zipdb", work / "autoupdate.cache"); }

    // After the upgrade: the row's filetime (nullopt: NULL), or "no row".
    struct Row {
        bool present = false;
        std::optional<int64_t> time;
    };
    Row row(const std::string& name) {
        SQLite3::Statement q(engine.installation().db.sql(),
                             "SELECT filetime IS NULL, filetime FROM installed WHERE filename = ?");
        q.bind_text(name);
        Row r;
        if (!q.step()) return r;
        r.present = true;
        const bool null = q.column_int64() != 0;
        const int64_t t = q.column_int64();
        if (!null) r.time = t;
        return r;
    }
    int64_t time_of(const std::string& name) const {
        uint64_t t = 0;
        get_file_info(base / name, nullptr, &t);
        return static_cast<int64_t>(t);
    }

    test::TempDir base;
    test::TempDir work;
    test::ScriptedController ctl;
    Engine engine{ctl};
};

const std::vector<OldFile> kFiles = {
    // name, module, content, cached, size delta, time delta, zero time
    {"bin/game.exe", "core", "game binary", true},
    {"text/en.txt", "core", "english", true},
    {"lib/native.so", "core", "native", true},
    {"extra/x.dat", "extra", "extra data", true},
    {"data/size.dat", "core", "size differs", true, 1},
    {"data/time.dat", "core", "time differs", true, 0, 10},
    {"data/zero.dat", "core", "time zero", true, 0, 0, true},
    {"data/uncached.dat", "core", "never verified", false},
    {"data/missing.dat", "core", std::nullopt, true},
    {"data/stray.dat", nullptr, "not installed", true},
    {"bin/ZYT_updater.exe", "core", "old updater", true},
    {"bin/ZYT_update_apply.exe", "core", "old helper", true},
    {"bin/ZYT_updater", "core", "posix updater", true},
};

TEST_F(DbUpgradeTest, RowsAndTimesFollowTheManifestAndTheCache) {
    lay_out(kFiles);
    write_cache(cache_json(kFiles));

    upgrade();

    EXPECT_TRUE(ctl.errors.empty());
    EXPECT_FALSE(engine.installation().db.sql().is_open());
    EXPECT_TRUE(ctl.logged("INFO : Upgrading database...")) << ctl.log;
    EXPECT_TRUE(ctl.logged("INFO : Successfully upgraded.")) << ctl.log;
    engine.open_db();
    struct Want {
        const char* name;
        bool present;
        bool vouched;  // filetime is the file's time, else NULL
    } want[] = {
        {"bin/game.exe", true, true},          {"text/en.txt", true, true},
        {"lib/native.so", true, true},         {"extra/x.dat", true, true},
        {"data/size.dat", true, false},        {"data/time.dat", true, false},
        {"data/zero.dat", true, false},        {"data/uncached.dat", true, false},
        {"data/missing.dat", true, false},     {"data/stray.dat", false, false},
        {"other/o.dat", false, false},  // a module not configured
        {"bin/ZYT_updater.exe", false, false}, {"bin/ZYT_update_apply.exe", false, false},
        {"bin/ZYT_updater", false, false},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.name);
        const Row r = row(w.name);
        EXPECT_EQ(r.present, w.present);
        if (w.vouched)
            EXPECT_EQ(r.time, time_of(w.name));
        else
            EXPECT_EQ(r.time, std::nullopt);
    }
    SQLite3::Statement rows(engine.installation().db.sql(), "SELECT count(*) FROM installed");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int64(), 9);
    // The old helper is gone; the updater itself waits for the self-update.
    EXPECT_FALSE(base.exists("bin/ZYT_update_apply.exe"));
    EXPECT_TRUE(base.exists("bin/ZYT_updater.exe"));

    // The configuration took the old manifest's version and launch, on disk.
    const InstallConfig saved = test::read_install_config(base / "autoupdate.cfg");
    EXPECT_EQ(saved.version, "1.2.3");
    EXPECT_EQ(saved.launch, "bin/game.exe");
    EXPECT_EQ(saved.modules, (std::vector<std::string>{"core", "extra"}));
}

TEST_F(DbUpgradeTest, AnUnusableCacheLeavesTimesUnconfirmed) {
    lay_out(kFiles);
    const std::string valid = cache_json(kFiles);
    struct Case {
        const char* what;
        std::optional<std::vector<std::pair<std::string, std::string>>> archive;
        bool shown;
        bool game_vouched;  // the first entry, before a parse error
    } cases[] = {
        {"no archive", std::nullopt, false, false},
        {"no member", std::vector<std::pair<std::string, std::string>>{{"other.json", valid}},
         false, false},
        {"not JSON after the first entry",
         std::vector<std::pair<std::string, std::string>>{
             {"filecache.json", valid.substr(0, valid.find("],") + 2) + "}}"}},
         true, true},
        {"no list", std::vector<std::pair<std::string, std::string>>{{"filecache.json", "{}"}},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(work / "autoupdate.cache");
        if (c.archive) orn::test::write_zip(work / "autoupdate.cache", *c.archive);
        std::filesystem::remove(base / "autoupdate.dat");
        test::ScriptedController local;
        Engine e(local);
        e.set_base_dir(base.path());
        e.config().modules = {"core", "extra"};
        e.config().lang = "EN";

        e.upgrade_db(work / "autoupdate.zipdb", work / "autoupdate.cache");

        EXPECT_EQ(local.errors.size(), c.shown ? 1u : 0u)
            << (local.errors.empty() ? "" : local.errors[0]);
        // The upgrade went on to its end either way.
        EXPECT_TRUE(local.logged("INFO : Successfully upgraded.")) << local.log;
        e.open_db();
        SQLite3::Statement q(e.installation().db.sql(),
                             "SELECT count(*) FROM installed WHERE filetime IS NOT NULL");
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.column_int64(), c.game_vouched ? 1 : 0);
    }
}

TEST_F(DbUpgradeTest, AMissingManifestEndsTheUpgradeBeforeAnything) {
    EXPECT_THROW(upgrade(), FileOpenError);
    EXPECT_FALSE(base.exists("autoupdate.dat"));
    EXPECT_FALSE(base.exists("autoupdate.cfg"));
}

}  // namespace
}  // namespace orn::Updater
