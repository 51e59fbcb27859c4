// The real updater's applying copy killed at its file-system-changing calls:
// after each kill a normal run must leave a complete, exact installation,
// every file of the player kept, a sound database and a valid autoupdate.cfg.
// A few dozen points a run by default; every call (or 300 and the calls
// around each rename and fsync) with ZYT_CRASH_SWEEP=full.
#include "support/crash_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/version_number.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/self_update_setup.h"

namespace orn::test {
namespace {

bool full_sweep() {
    const char* mode = std::getenv("ZYT_CRASH_SWEEP");
    return mode && std::string(mode) == "full";
}

const std::vector<std::string> kModules = {"base", "maps"};

class CrashPoints : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the shim cannot be preloaded before the address sanitizer's runtime";
#endif
    }

    // Sweeps `args` from the installation as it is now and reports the run.
    void sweep(const std::string& run, const std::vector<std::string>& args,
               const ConsistencyExpectation& expect) {
        CrashSweep sweep(f, ZYT_CRASH_SHIM);
        sweep_with(sweep, run, f.argv(args), expect);
    }

    static void sweep_with(CrashSweep& sweep, const std::string& run,
                           const std::vector<std::string>& argv,
                           const ConsistencyExpectation& expect) {
        sweep.prepare(argv, expect);
        if (HasFatalFailure()) return;
        const SweepResult r = sweep.run(sweep.points(full_sweep(), 16));
        std::printf("CRASH-SWEEP %s calls=%llu tried=%zu killed=%zu consistent=%zu\n", run.c_str(),
                    static_cast<unsigned long long>(r.calls), r.tried, r.killed, r.consistent);
        ::testing::Test::RecordProperty("calls", std::to_string(r.calls));
        ::testing::Test::RecordProperty(
            "consistent", std::to_string(r.consistent) + "/" + std::to_string(r.tried));
        EXPECT_EQ(r.consistent, r.tried) << r.describe();
        // Threads may order the calls differently from run to run, so a point
        // near the end may lie past a run's last call; most must be reached.
        EXPECT_GE(r.killed * 10, r.tried * 9);
    }

    void install(const std::vector<std::string>& modules) {
        f.init_game(modules, "EN");
        const ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    ReleaseFixture f;
    const ReleaseFiles v1 = sample_release();
};

TEST_F(CrashPoints, FirstInstallSingleDownloads) {
    f.publish("1.0", v1, {kExclusiveTextures, "release", {"--bulk-max-file-size", "0"}});
    f.init_game(kModules, "EN");
    f.write_game("data/config.ini", "the player's own settings");
    sweep("install-single", {"update"},
          {ReleaseFixture::expected(v1, kModules, "EN"),
           {{"data/config.ini", "the player's own settings"}},
           {}});
}

TEST_F(CrashPoints, FirstInstallBulkDownloads) {
    f.publish("1.0", v1, {kExclusiveTextures});
    f.init_game(kModules, "EN");
    sweep("install-bulk", {"update"}, {ReleaseFixture::expected(v1, kModules, "EN"), {}, {}});
}

TEST_F(CrashPoints, UpdateWithChangedAddedRemovedAndModifiedFiles) {
    f.publish("1.0", v1, {kExclusiveTextures});
    install(kModules);
    ReleaseFiles v2 = v1;
    v2["base/common/bin/game"] = "#!/bin/sh\necho game 2\n";
    v2["base/common/data/config.ini"] = "vsync=off\n";
    v2.erase("base/common/data/drop.txt");
    v2.erase("maps/common/maps/m3.map");
    v2["maps/common/maps/new.map"] = "a new map";
    v2["base/common/data/big.bin"] = v1.at("base/common/data/big.bin") + "more";
    f.publish("2.0", v2, {kExclusiveTextures});
    f.write_game("data/config.ini", "vsync=on, my way\n");
    f.write_game("data/drop.txt", "dropped, but edited");
    sweep("update", {"update"},
          {ReleaseFixture::expected(v2, kModules, "EN"),
           {{"data/config.ini", "vsync=on, my way\n"}, {"data/drop.txt", "dropped, but edited"}},
           {}});
}

TEST_F(CrashPoints, RepairOfDeletedAndModifiedFiles) {
    f.publish("1.0", v1, {kExclusiveTextures});
    install(kModules);
    std::filesystem::remove(f.game() + "/maps/m1.map");
    f.write_game("data/config.ini", "vsync=maybe\n");
    f.write_game("maps/m2.map", "a map the player drew");
    sweep("repair", {"repair"},
          {ReleaseFixture::expected(v1, kModules, "EN"),
           {{"data/config.ini", "vsync=maybe\n"}, {"maps/m2.map", "a map the player drew"}},
           {}});
}

TEST_F(CrashPoints, InstallOfAModuleThatExcludesAnInstalledOne) {
    f.publish("1.0", v1, {kExclusiveTextures});
    install({"base", "maps", "sd"});
    f.write_game("textures/world.pak", "the player's own textures");
    sweep("install-exclusive", {"install", "hd"},
          {ReleaseFixture::expected(v1, {"base", "maps", "hd"}, "EN"),
           {{"textures/world.pak", "the player's own textures"}},
           {}});
}

TEST_F(CrashPoints, UninstallOfAModuleWithAModifiedFile) {
    f.publish("1.0", v1, {kExclusiveTextures});
    install(kModules);
    f.write_game("maps/m2.map", "a map the player drew");
    CrashSweep sweep(f, ZYT_CRASH_SHIM);
    // Killed once all was done, the uninstall is refused again as a module
    // no longer installed; the installation is checked all the same.
    sweep.set_next_run_accepted([](const ProgramResult& again) {
        return again.exit_code == 1 &&
               again.output.find("Module \"maps\" is not installed (installed: base)") !=
                   std::string::npos;
    });
    sweep_with(sweep, "uninstall", f.argv({"uninstall", "maps"}),
               {ReleaseFixture::expected(v1, {"base"}, "EN"),
                {{"maps/m2.map", "a map the player drew"}},
                {}});
}

// The old updater in bin/ hands over to a newer one, whose applying copy puts
// itself over the old file and restarts it for the update.
TEST_F(CrashPoints, UpdaterReplacingItself) {
    SelfUpdateSetup s;
    ASSERT_NE(s.built, 0u) << "the built updater carries no version";
    s.f.publish("1.0", s.files);
    s.f.publish("2.0.1", s.files);
    s.f.init_game({"base"});
    ASSERT_EQ(s.f.run({"update", "1.0"}).exit_code, 0);
    s.publish_with_updater("3.0", s.newer, Updater::format_version(s.newer));
    s.install_old_updater(s.built);

    CrashSweep sweep(s.f, ZYT_CRASH_SHIM);
    // A fresh start: no updater downloaded by an earlier point.
    sweep.set_reset([&] {
        std::filesystem::remove_all(std::filesystem::path(s.downloaded()).parent_path());
        std::filesystem::remove(s.f.dir / "product_starts");
    });
    sweep.set_settled([&] {
        try {
            return version_of_file(s.old_updater()) == s.newer && s.f.config().version == "2.0.1" &&
                   s.f.dir.exists("product_starts");
        } catch (const std::exception&) {
            return false;
        }
    });
    ConsistencyExpectation expect;
    expect.files = ReleaseFixture::expected(s.files, {"base"}, "EN");
    expect.unlisted_files = {{"bin/ZYT_updater", s.new_content}};
    sweep_with(sweep, "self-update", {s.old_updater(), "--run", "update", "2.0.1"}, expect);
}

}  // namespace
}  // namespace orn::test
