// The hand-over from the previous generation of the updater, with the real
// programs: its installation (zipped manifest, file cache, settings, logs)
// and its store folder, "continue" started from that folder as the previous
// updater does, the elevated "upgrade", and "_just_upgraded" in the
// installed updater, which cleans up and runs the first update. The chain's
// processes do not wait for each other, so the tests poll for the end state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/release_fixture.h"
#include "support/zipdb_writer.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;

const ReleaseFiles kRelease1 = {
    {"base/common/bin/game", "#!/bin/sh\necho game 1\n"},
    {"base/common/data/a.txt", "first"},
};
const ReleaseFiles kRelease2 = {
    {"base/common/bin/game", "#!/bin/sh\necho game 2\n"},
    {"base/common/data/a.txt", "second"},
    {"base/common/data/b.txt", "new"},
};

// An installation of release 1.0 kept by the previous updater generation,
// with its write folder and the store folder it hands over from.
struct PreviousGeneration {
    PreviousGeneration() {
        f.publish("1.0", kRelease1);
        f.publish("2.0", kRelease2);
        f.init_game({"base"});
        for (const auto& [name, content] : ReleaseFixture::expected(kRelease1, {"base"}, "EN"))
            f.write_game(name, content);
        f.write_game("bin/ZYT_updater", "previous updater");
        f.write_game("bin/ZYT_update_apply.exe", "previous apply helper");

        Zipdb manifest;
        manifest.version = "1.0";
        manifest.launch = "bin/game";
        ZipdbPart& common = manifest.module("base").part("common");
        for (const auto& [name, content] : ReleaseFixture::expected(kRelease1, {"base"}, "EN"))
            common.add_content(name, content);
        manifest.write(f.game() + "/autoupdate.db");

        f.dir.write("write/Config/autoupdate.settings", "{}");
        write_zip(write_dir() + "/autoupdate.cache", {{"filecache.json", "[]"}});
        f.dir.write("write/Logs/autoupdate.log", "old log");
        f.dir.write("write/Logs/autoupdate.log.old", "older log");
    }

    // The store folder as the previous updater leaves it, with the new
    // updater (a copy of the built one without debugging sections) in it.
    void make_store(const std::string& store_name) {
        f.dir.write("store/ZYT_update_apply.exe", "apply");
        f.dir.write("store/_update_info", "info");
        f.dir.write("store/" + store_name.substr(0, 2) + "/" + store_name, "kept");
        ProgramResult r =
            run_program({"/usr/bin/strip", "-o", store() + "/ZYT_updater.exe", ZYT_UPDATER_EXE});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        new_updater = read_file(store() + "/ZYT_updater.exe");
    }

    // Runs "continue" from the store folder, outside the installation.
    ProgramResult run_continue(const std::string& store_name) {
        ProgramOptions o = f.options();
        o.cwd = f.dir.path();
        return run_program(
            {store() + "/ZYT_updater.exe", "continue", f.game(), write_dir(), store(), store_name},
            o);
    }

    // The whole chain has ended: the update to the newest release is saved.
    bool updated() const {
        try {
            return f.config().version == "2.0";
        } catch (const std::exception&) {
            return false;  // the configuration is being replaced
        }
    }

    PathString write_dir() const { return f.dir / "write"; }
    PathString store() const { return f.dir / "store"; }
    PathString installed_updater() const { return f.game() + "/bin/ZYT_updater"; }

    ReleaseFixture f;
    std::string new_updater;
};

class E2eUpgrade : public ::testing::Test, protected PreviousGeneration {};

TEST_F(E2eUpgrade, ContinueImportsReplacesCleansUpAndUpdates) {
    make_store("abcdef");

    ProgramResult r = run_continue("abcdef");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(eventually([&] { return updated() && !fs::exists(store()); })) << r.output;

    EXPECT_TRUE(read_file(installed_updater()) == new_updater);
    struct stat st {};
    ASSERT_EQ(::stat(installed_updater().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    // Every old file is gone; the write folder keeps only its folders.
    EXPECT_FALSE(f.game_has("autoupdate.db"));
    EXPECT_FALSE(f.game_has("bin/ZYT_update_apply.exe"));
    for (const char* old : {"autoupdate.cache", "Config/autoupdate.settings", "Logs/autoupdate.log",
                            "Logs/autoupdate.log.old"})
        EXPECT_FALSE(f.dir.exists(std::string("write/") + old)) << old;
    auto installed = f.game_files();
    EXPECT_EQ(installed.erase("bin/ZYT_updater"), 1u);
    EXPECT_EQ(installed, ReleaseFixture::expected(kRelease2, {"base"}, "EN"));
    EXPECT_NE(r.output.find("The updater was updated to version"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Successfully updated to 2.0"), std::string::npos) << r.output;
    const std::string log = f.read_game("autoupdate_log.txt");
    EXPECT_NE(log.find("INFO : Successfully upgraded."), std::string::npos) << log;
    EXPECT_NE(
        log.find(" --apply upgrade " + f.game() + " " + write_dir() + " " + installed_updater()),
        std::string::npos)
        << log;

    // Once is enough: a configuration with a version refuses another import.
    ProgramResult again = run_program(
        {installed_updater(), "upgrade", f.game(), write_dir(), installed_updater()}, f.options());
    EXPECT_EQ(again.exit_code, 1) << again.output;
    EXPECT_NE(f.read_game("autoupdate_log.txt").find("ERROR: Looks like we are already upgraded."),
              std::string::npos);
    EXPECT_TRUE(read_file(installed_updater()) == new_updater);
}

TEST(E2eUpgradeStore, CleanupByStoreNameAndWithForeignFiles) {
    struct Case {
        const char* store_name;
        const char* foreign;  // another file in the store folder, or nullptr
    } cases[] = {{"a", nullptr}, {"xyz", "store/other.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store_name);
        PreviousGeneration p;
        p.make_store(c.store_name);
        if (c.foreign) p.f.dir.write(c.foreign, "not ours");

        ProgramResult r = p.run_continue(c.store_name);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_TRUE(eventually([&] { return p.updated(); })) << r.output;
        // The store name's own subfolder goes in any case; one character
        // names it alone.
        const std::string sub = std::string(c.store_name).substr(0, 2);
        EXPECT_FALSE(p.f.dir.exists("store/" + sub));
        EXPECT_FALSE(p.f.dir.exists("store/ZYT_updater.exe"));
        EXPECT_TRUE(eventually([&] { return fs::exists(p.store()) == (c.foreign != nullptr); }));
        EXPECT_NE(r.output.find("The updater was updated to version"), std::string::npos);
    }
}

}  // namespace
}  // namespace orn::test
