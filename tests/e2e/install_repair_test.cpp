// The real ZYT_updater adds modules (with exclusive groups), repairs an
// installation, and survives being killed in the middle of an update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

// Neither "hd" nor "sd" is in the list, so the install test can add first one and then the other
// to an installation that has neither.
const std::vector<std::string> kModules = {"base", "maps"};

// Each test starts from a completed 1.0 installation of kModules and compares the tree on disk
// with what `files`, the very release that was published, should give for a list of modules and a
// language.
class E2eModules : public ::testing::Test {
  protected:
    void SetUp() override {
        f.publish("1.0", files, {kExclusiveTextures});
        f.init_game(kModules, "EN");
        ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // The tests compare the fetched objects with an exact map. Without this call, made after
        // the update, the downloads of the set-up would be counted as well.
        f.forget_requests();
    }

    const ReleaseFiles files = sample_release();
    ReleaseFixture f;
};

TEST_F(E2eModules, InstallingAModuleReplacesTheOneItExcludes) {
    ProgramResult r = f.run({"install", "hd"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.config().modules, (std::vector<std::string>{"base", "maps", "hd"}));
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, {"base", "maps", "hd"}, "EN"));
    // A row reads as module, space, object id. Both hd and sd supply textures/world.pak, so the id
    // shows which content was recorded and the module name shows who owns it.
    EXPECT_EQ(f.installed_rows().at("textures/world.pak"),
              "hd " + id_of(files.at("hd/common/textures/world.pak")));
    // The map is exact: hd's two objects and the zipdb, once each. Fetching an object of base or
    // maps again would fail here.
    EXPECT_EQ(f.fetched().all(),
              (std::map<std::string, int>{{id_of(files.at("hd/common/textures/world.pak")), 1},
                                          {id_of(files.at("hd/common/textures/detail.pak")), 1},
                                          {f.zipdb_id("1.0"), 1}}));

    // This goes on from the state above, with hd installed. The command names sd alone, yet hd has
    // to leave the configuration, and a file left over from hd would make the comparison of the
    // tree fail.
    r = f.run({"install", "sd"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.config().modules, (std::vector<std::string>{"base", "maps", "sd"}));
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, {"base", "maps", "sd"}, "EN"));
    EXPECT_EQ(f.installed_rows().at("textures/world.pak"),
              "sd " + id_of(files.at("sd/common/textures/world.pak")));
    // hd's file was intact: replaced, not backed up.
    EXPECT_FALSE(f.game_has("_backup.000"));
    EXPECT_EQ(f.config().version, "1.0");
}

TEST_F(E2eModules, RepairRestoresDeletedAndModifiedFilesAndLeavesIntactOnesAlone) {
    const auto expected = ReleaseFixture::expected(files, kModules, "EN");
    unlink((f.game() + "/maps/m1.map").c_str());
    f.write_game("data/config.ini", "vsync=maybe\n");
    // Rewritten with the same bytes: a new time, the same content.
    f.write_game("bin/game", expected.at("bin/game"));
    // Taken after the rewrite and before the repair, so that a difference found later comes from
    // the repair and not from the test's own write.
    const auto touched = f.identity("bin/game");

    ProgramResult r = f.run({"repair"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), expected);
    // Just the modified file belongs in the backup: the deleted map left nothing to save, and
    // bin/game still had the right content.
    EXPECT_EQ(f.files_below("_backup.000"),
              (std::map<std::string, std::string>{{"data/config.ini", "vsync=maybe\n"}}));
    EXPECT_EQ(f.identity("bin/game"), touched);
    EXPECT_EQ(f.fetched().all(),
              (std::map<std::string, int>{{id_of(expected.at("maps/m1.map")), 1},
                                          {id_of(expected.at("data/config.ini")), 1},
                                          {f.zipdb_id("1.0"), 1}}));
}

// The applying copy is killed; a normal run afterwards must leave a complete
// and correct installation and every file of the player in a backup.
class E2eKilled : public ::testing::Test {
  protected:
    // Runs the applying copy of an update to `version` in the background.
    std::unique_ptr<Program> start_apply(ReleaseFixture& f, const std::string& version) {
        // The catalogue is copied from the store at the moment of the call, so `version` must be
        // published before start_apply is called.
        f.dir.write("catalogue.json", f.server().store().read("versions/release"));
        // The launcher leaves the signature beside the catalogue file.
        f.dir.write("catalogue.json.sig", f.server().store().read("versions/release.sig"));
        // The caller owns the running program. Both tests kill it by its pid and then call wait(),
        // so that it is gone before they look at the files it left.
        return std::make_unique<Program>(
            f.argv({"--apply", "update", f.dir / "catalogue.json", version}), f.options());
    }

    // True when `found` holds within `seconds`.
    template <class Pred>
    static bool wait_for(Pred found, double seconds) {
        // Each round sleeps 2 ms, so there are 500 rounds per second asked for: 30 seconds give
        // 15000 tries. The time spent in found() comes on top, which makes the real limit somewhat
        // longer.
        for (int i = 0; i < seconds * 500; ++i) {
            if (found()) return true;
            usleep(2000);
        }
        return false;
    }

    // Looks for the file in _backup.000 to _backup.009, because the killed run and the run after
    // it may each have made a backup folder. The content must match too, so a backup of some other
    // state of the file does not count.
    static bool backed_up(const ReleaseFixture& f, const std::string& rel,
                          const std::string& content) {
        for (int i = 0; i < 10; ++i) {
            char folder[16];
            std::snprintf(folder, sizeof folder, "_backup.%03d", i);
            if (f.game_has(std::string(folder) + "/" + rel) &&
                f.read_game(std::string(folder) + "/" + rel) == content)
                return true;
        }
        return false;
    }
};

TEST_F(E2eKilled, DuringDownloading) {
    ReleaseFixture f;
    const ReleaseFiles files = sample_release();
    f.publish("1.0", files);
    f.init_game(kModules, "EN");
    f.write_game("data/config.ini", "the player's own settings");
    // The large object stops half-way, so the run is caught downloading.
    const std::string big = id_of(files.at("base/common/data/big.bin"));
    // Set before the program starts, so that the request for this object is sure to meet the
    // fault.
    f.server().set_faults("stall 100000 " + big);
    auto apply = start_apply(f, "1.0");
    ASSERT_TRUE(wait_for(
        [&] {
            const Fetched fetched = f.fetched();
            return std::count(fetched.single.begin(), fetched.single.end(), big) > 0;
        },
        30));
    usleep(100000);  // let the first bytes arrive
    // SIGKILL cannot be caught, so the updater gets no chance to tidy up or finish what it is
    // writing.
    kill(apply->pid(), SIGKILL);
    apply->wait();
    EXPECT_FALSE(f.files_below("_downloads").empty()) << "nothing was staged before the kill";
    // Without this the recovery run would meet the same stall.
    f.server().set_faults("");

    ProgramResult r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(files, kModules, "EN"));
    EXPECT_TRUE(backed_up(f, "data/config.ini", "the player's own settings"));
    EXPECT_TRUE(f.files_below("_downloads").empty());
}

TEST_F(E2eKilled, DuringInstalling) {
    const ReleaseFiles v1 = sample_release();
    ReleaseFiles v2 = v1;
    v2["base/common/data/config.ini"] = "vsync=off\n";
    // Enough new files that installing them takes a while.
    for (int i = 0; i < 3000; ++i)
        v2["maps/common/maps/many/" + std::to_string(i % 30) + "/m" + std::to_string(i)] =
            "small map " + std::to_string(i);

    // Whether the kill lands in the middle of installing is a matter of timing, so up to five
    // attempts are made, each with a fresh fixture. The recovery is checked in every attempt,
    // caught or not.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        ReleaseFixture f;
        f.publish("1.0", v1);
        f.init_game(kModules, "EN");
        ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        f.publish("2.0", v2);
        f.write_game("data/config.ini", "the player's own settings");

        // The log goes on from the earlier run: read only this run's lines.
        const size_t earlier = f.read_game("autoupdate_log.txt").size();
        auto apply = start_apply(f, "2.0");
        const auto log = [&] {
            const std::string text =
                f.game_has("autoupdate_log.txt") ? f.read_game("autoupdate_log.txt") : "";
            // If the log held 500 bytes before and holds 620 now, the last 120 are returned. A
            // missing or shorter log gives an empty string, where substr with a start past the end
            // would throw.
            return text.size() > earlier ? text.substr(earlier) : std::string();
        };
        ASSERT_TRUE(wait_for(
            [&] { return log().find("STATUS: Installing new files...") != std::string::npos; },
            60));
        kill(apply->pid(), SIGKILL);
        apply->wait();
        // An "Installed " line from this run means the kill came too late. The status line waited
        // for above says "Installing", which does not match.
        caught = log().find("Installed ") == std::string::npos;

        r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(f.game_files(), ReleaseFixture::expected(v2, kModules, "EN"));
        EXPECT_EQ(f.config().version, "2.0");
        // The edit may have been moved by the killed run or by the one after it; either way it
        // must be found in a backup folder.
        EXPECT_TRUE(backed_up(f, "data/config.ini", "the player's own settings"));
        EXPECT_TRUE(f.files_below("_downloads").empty());
    }
    EXPECT_TRUE(caught) << "every run had finished installing before it was killed";
}

}  // namespace
}  // namespace orn::test
