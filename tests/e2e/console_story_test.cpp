// What the real ZYT_updater tells the player on the console: the answer to
// the update offer (--yes, --no, nobody there), each stage's last frame, a
// cancel, the one-line result of each command, a disk too small, and the
// offline verify.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "download/space_check.h"
#include "support/release_fixture.h"
#include "support/updater_run.h"
#include "ui/console_controller.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base", "maps"};

bool has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

uint64_t size_of(const std::map<std::string, std::string>& files) {
    uint64_t n = 0;
    for (const auto& [name, content] : files) n += content.size();
    return n;
}

class E2eConsole : public ::testing::Test {
  protected:
    // 1.0 installed.
    void SetUp() override {
        f.publish("1.0", v1, {kExclusiveTextures});
        f.init_game(kModules, "EN");
        first = f.run({"update"});
        ASSERT_EQ(first.exit_code, 0) << first.output;
        f.forget_requests();
    }

    const ReleaseFiles v1 = sample_release();
    ReleaseFixture f;
    ProgramResult first;
};

TEST_F(E2eConsole, TheOfferIsAnsweredByYesOrNoOrTakenAloudWhenNobodyCanAnswer) {
    ReleaseFiles v2 = v1;
    v2["base/common/bin/game"] = "#!/bin/sh\necho game 2\n";
    f.publish("1.1", v2, {kExclusiveTextures});

    // --no keeps 1.0 and fetches nothing of 1.1.
    ProgramResult r = f.run({"update", "--no"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.config().version, "1.0");
    EXPECT_TRUE(has(r.output, "Version 1.1 is available (--no).")) << r.output;
    EXPECT_TRUE(has(r.output, "Keeping version 1.0.")) << r.output;
    EXPECT_FALSE(has(r.output, "Update now?")) << r.output;
    EXPECT_TRUE(f.fetched().all().empty());

    // Nobody at stdin (it is at its end): the offer is taken, and said so.
    r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.config().version, "1.1");
    EXPECT_TRUE(
        has(r.output, "Update now? [y/n] \nNo answer can be read; taking the update to 1.1."))
        << r.output;

    // --yes takes 1.2 without asking; the applying copy's arguments stay whole.
    ReleaseFiles v3 = v2;
    v3["maps/common/maps/m1.map"] = "map one, again";
    f.publish("1.2", v3, {kExclusiveTextures});
    r = f.run({"--yes", "update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.config().version, "1.2");
    EXPECT_TRUE(f.game_files() == ReleaseFixture::expected(v3, kModules, "EN"));
    EXPECT_TRUE(has(r.output, "Taking the update to 1.2 (--yes).")) << r.output;
    EXPECT_FALSE(has(r.output, "Update now?")) << r.output;
    EXPECT_TRUE(has(r.output, "Successfully updated to 1.2")) << r.output;

    // Nothing newer: not a silent end.
    r = f.run({"update", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Already up to date: 1.2")) << r.output;
}

TEST_F(E2eConsole, EachCommandEndsWithItsResultAndADownloadOnItsFullFrame) {
    // The first installation: every file, and the download's 100% frame
    // with its totals before the next stage.
    const auto installed = ReleaseFixture::expected(v1, kModules, "EN");
    EXPECT_TRUE(has(first.output, "Installed " + std::to_string(installed.size()) + " files, "))
        << first.output;
    EXPECT_TRUE(has(first.output, "Downloading update...  100.0%")) << first.output;
    const size_t full = first.output.find("Downloading update...  100.0%");
    EXPECT_LT(full, first.output.find("Installing new files...")) << first.output;
    EXPECT_FALSE(has(first.output, "Backed up")) << first.output;

    // A player's edit is backed up, and the console says where.
    ReleaseFiles v2 = v1;
    v2["base/common/data/config.ini"] = "vsync=off\n";
    v2["maps/common/maps/m2.map"] = "map two, again";
    f.publish("2.0", v2, {kExclusiveTextures});
    f.write_game("data/config.ini", "vsync=on, my way\n");
    ProgramResult r = f.run({"update", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const uint64_t fetched =
        v2.at("base/common/data/config.ini").size() + v2.at("maps/common/maps/m2.map").size();
    EXPECT_TRUE(has(r.output, "Installed 2 files, " + std::to_string(fetched) + " bytes fetched."))
        << r.output;
    EXPECT_TRUE(has(r.output, "Backed up 1 changed file to _backup.000.")) << r.output;
    EXPECT_EQ(f.files_below("_backup.000").count("data/config.ini"), 1u);

    // Repair: what it restored, then that all is intact.
    const auto now = ReleaseFixture::expected(v2, kModules, "EN");
    unlink((f.game() + "/maps/m3.map").c_str());
    r = f.run({"repair"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Repaired 1 file, " + std::to_string(now.at("maps/m3.map").size()) +
                                  " bytes fetched."))
        << r.output;
    r = f.run({"repair"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "All " + std::to_string(now.size()) + " files intact.")) << r.output;

    // Uninstall: how many went.
    size_t maps = 0;
    for (const auto& [name, content] : now) maps += name.rfind("maps/", 0) == 0;
    r = f.run({"uninstall", "maps"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Removed " + std::to_string(maps) + " files.")) << r.output;
    EXPECT_EQ(size_of(f.game_files()), size_of(ReleaseFixture::expected(v2, {"base"}, "EN")));
}

TEST_F(E2eConsole, ACancelledRunSaysSo) {
    ReleaseFiles v2 = v1;
    v2["base/common/data/big.bin"] = noise(700000, 7);
    f.publish("2.0", v2, {kExclusiveTextures});
    // The large object stalls: the run is caught downloading.
    f.server().set_faults("stall 1000 " + id_of(v2.at("base/common/data/big.bin")));
    Program run(f.argv({"update", "--yes"}), f.options());
    std::string seen;
    ASSERT_TRUE(run.read_until("Downloading update...", 60, &seen)) << seen;
    usleep(300000);
    // Ctrl-C reaches the whole foreground group: the launcher and the
    // applying copy, its child.
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string pid, name, state, ppid;
        if (in >> pid >> name >> state >> ppid && ppid == std::to_string(run.pid()))
            kill(std::stoi(pid), SIGINT);
    }
    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(has(r.output, "\nCancelled.\n")) << r.output;
    EXPECT_TRUE(has(f.read_game("autoupdate_log.txt"), "Cancelled by user.")) << r.output;
    EXPECT_EQ(f.config().version, "1.0");
}

TEST_F(E2eConsole, VerifyFindsAnEditedAndADeletedFileWithTheServerStopped) {
    f.server().server().stop();
    const std::string db_before = f.read_game("autoupdate.dat");

    ProgramResult r = f.run({"verify"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto installed = ReleaseFixture::expected(v1, kModules, "EN");
    EXPECT_TRUE(has(r.output, "All " + std::to_string(installed.size()) + " files intact."))
        << r.output;

    f.write_game("data/config.ini", "vsync=on, my way\n");
    unlink((f.game() + "/maps/m5.map").c_str());
    r = f.run({"verify"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Changed: data/config.ini\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Missing: maps/m5.map\n")) << r.output;
    EXPECT_TRUE(
        has(r.output, "2 of " + std::to_string(installed.size()) + " files changed or missing"))
        << r.output;
    // Only its log was written; the player's files and the database stay.
    EXPECT_EQ(f.read_game("autoupdate.dat"), db_before);
    EXPECT_EQ(f.read_game("data/config.ini"), "vsync=on, my way\n");
    EXPECT_FALSE(f.game_has("maps/m5.map"));
    EXPECT_FALSE(f.game_has("_backup.000"));
    EXPECT_TRUE(f.fetched().all().empty());
    EXPECT_EQ(f.fetched().catalogue_requests, 0);
}

// A disk that reports too little room: the applying copy runs in this
// process so that the test can hand it a probe of its own.
struct TinyDisk : FreeSpaceProbe {
    uint64_t available(const PathString&) override { return 30000000; }
};

TEST_F(E2eConsole, ADiskTooSmallRefusesTheRunBeforeAnythingIsFetched) {
    ReleaseFiles v2 = v1;
    v2["base/common/data/big.bin"] = std::string(700000, 'b');
    f.publish("2.0", v2, {kExclusiveTextures});
    f.dir.write("catalogue.json", f.server().store().read("versions/release"));
    f.dir.write("catalogue.json.sig", f.server().store().read("versions/release.sig"));
    const auto before = f.game_files();

    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.game());
    std::istringstream in;
    std::ostringstream out;
    TinyDisk disk;
    uint32_t code;
    {
        Updater::ConsoleController console(in, out, false);
        code = Updater::run_updater(
            console,
            {to_native("ZYT_updater"), to_native("--apply"), to_native("update"),
             f.dir / "catalogue.json", to_native("2.0")},
            [&](Updater::Application& app) { app.engine().set_free_space_probe(disk); });
    }
    std::filesystem::current_path(old_cwd);

    EXPECT_EQ(code, 1u) << out.str();
    // 64 MiB + 1/20 over the bytes to stage, against what the disk has.
    const std::string needed =
        std::to_string((Updater::SpaceCheck::needed(700000) + 500000) / 1000000);
    EXPECT_TRUE(has(out.str(), "Error: Not enough free space in " + f.game() + ": " + needed +
                                   " MB needed, 30 MB free"))
        << out.str();
    // Nothing fetched but the version's file list, nothing changed.
    for (const auto& [id, count] : f.fetched().all()) EXPECT_EQ(id, f.zipdb_id("2.0")) << count;
    EXPECT_TRUE(f.fetched().bulk.empty());
    EXPECT_TRUE(f.files_below("_downloads").empty());
    EXPECT_TRUE(f.game_files() == before) << "the installation changed";
    EXPECT_EQ(f.config().version, "1.0");
}

}  // namespace
}  // namespace orn::test
