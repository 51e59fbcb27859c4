// The real ZYT_updater with its window on an X display: the progress window
// of a real run and its Cancel button, the update offer, the error box, the
// restart question, the retry question and the self-update result.
// Windows are found by process and title and worked with real clicks and
// keys; screenshots of each go into the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/version_number.h"
#include "gui/delete_lock.h"
#include "gui/x_display.h"
#include "support/release_fixture.h"
#include "support/self_update_setup.h"
#include "support/updater_run.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base"};

// Name -> object id: short enough to read in a failure.
std::map<std::string, std::string> digest(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, content] : files) out[name] = id_of(content);
    return out;
}

class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!XDisplay::name().empty()) return;
        const char* required = std::getenv("ZYT_GUI_TESTS_REQUIRED");
        if (required && std::string(required) == "1") FAIL() << "window tests need DISPLAY";
        GTEST_SKIP() << "no X display";
    }

    // Installs `v1` (without a window) and publishes `v2`.
    void install_then_publish(const ReleaseFiles& v1, const ReleaseFiles& v2) {
        f.publish("1.0", v1);
        f.init_game(kModules, "EN");
        ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        f.publish("2.0", v2);
        f.forget_requests();
    }

    // A run with the window: the display, log lines on stderr.
    ProgramOptions gui_options() const {
        ProgramOptions o = f.options();
        o.env.push_back("DISPLAY=" + XDisplay::name());
        o.env.push_back("ZYT_DEBUG_OUTPUT=1");
        o.env.push_back("NO_AT_BRIDGE=1");
        // GTK keeps caches for the whole process, which the leak checker
        // reports; the console runs of the other tests check for leaks.
        o.env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
        o.timeout_seconds = 30;
        return o;
    }

    static std::string shot(const std::string& name) {
        return std::string(ZYT_GUI_SHOTS_DIR) + "/" + name;
    }

    // The installation is still exactly version 1.0 of `v1`, and what
    // autoupdate.dat lists is what is on disk.
    void expect_version_1(const ReleaseFiles& v1) {
        EXPECT_EQ(f.config().version, "1.0");
        const auto files = f.game_files();
        EXPECT_EQ(digest(files), digest(ReleaseFixture::expected(v1, kModules, "EN")));
        const auto rows = f.installed_rows();
        EXPECT_EQ(rows.size(), files.size());
        for (const auto& [name, row] : rows) {
            ASSERT_TRUE(files.count(name)) << name;
            EXPECT_EQ(row, "base " + id_of(files.at(name))) << name;
        }
    }

    // The release fixture with what a self-update chain needs around it.
    SelfUpdateSetup chain;
    ReleaseFixture& f = chain.f;
};

ReleaseFiles changed(ReleaseFiles files) {
    files["base/common/bin/game"] = "#!/bin/sh\necho game 2\n";
    files["base/common/data/big.bin"] += "and more in 2.0";
    return files;
}

TEST_F(GuiTest, ProgressWindowFollowsTheRunAndItsCancelLeavesTheInstallationAsItWas) {
    const ReleaseFiles v1 = sample_release(), v2 = changed(v1);
    install_then_publish(v1, v2);
    // The new large object stops after a few bytes: the run waits there.
    const std::string big = id_of(v2.at("base/common/data/big.bin"));
    f.server().set_faults("stall 100 " + big);
    // A version named on the command line is installed without a question,
    // by the copy of the updater that the first one starts.
    Program run(f.argv({"update", "2.0"}), gui_options());
    const int applying = XDisplay::child_of(run.pid());
    ASSERT_NE(applying, 0);
    const std::string window = XDisplay::find_window(applying, "ZYT updater");
    ASSERT_FALSE(window.empty());
    XDisplay::screenshot(window, shot("progress-start.png"));
    std::string seen;
    ASSERT_TRUE(run.read_until("STATUS: Downloading update...", 15, &seen)) << seen;
    // The stages the window showed, in order.
    const size_t version_info = seen.find("STATUS: Downloading version info...");
    EXPECT_NE(version_info, std::string::npos) << seen;
    EXPECT_LT(version_info, seen.find("STATUS: Downloading update...")) << seen;
    XDisplay::screenshot(window, shot("progress-window.png"));

    const WindowGeometry g = XDisplay::geometry(window);
    XDisplay::click(window, g.width / 2, g.height - 24);  // Cancel, centred at the bottom
    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("INFO : Cancelled by user."), std::string::npos) << r.output;
    expect_version_1(v1);
}

TEST_F(GuiTest, UpdateOfferLaterChangesNothingAndUpdateNowUpdates) {
    const ReleaseFiles v1 = sample_release(), v2 = changed(v1);
    install_then_publish(v1, v2);

    Program later(f.argv({"update"}), gui_options());
    std::string dialog = XDisplay::find_window(later.pid(), "New version is available");
    ASSERT_FALSE(dialog.empty());
    XDisplay::screenshot(dialog, shot("update-offer.png"));
    const WindowGeometry g = XDisplay::geometry(dialog);
    XDisplay::click(dialog, g.width - 50, g.height - 26);  // "Later...", bottom right
    ProgramResult r = later.wait();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("STATUS: Asking to update to 2.0. Changelog: "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("STATUS: Got NO"), std::string::npos) << r.output;
    expect_version_1(v1);
    EXPECT_TRUE(f.fetched().all().empty());

    Program now(f.argv({"update"}), gui_options());
    dialog = XDisplay::find_window(now.pid(), "New version is available");
    ASSERT_FALSE(dialog.empty());
    XDisplay::key(dialog, "Return");  // the default button: "Update Now!"
    // The copy that installs tells when it is done and waits for OK.
    const int applying = XDisplay::child_of(now.pid());
    ASSERT_NE(applying, 0);
    const std::string info = XDisplay::find_window(applying, "Info", 20);
    ASSERT_FALSE(info.empty());
    XDisplay::screenshot(info, shot("update-done.png"));
    XDisplay::key(info, "Return");
    r = now.wait();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("STATUS: Got YES"), std::string::npos) << r.output;
    EXPECT_EQ(f.config().version, "2.0");
    EXPECT_EQ(digest(f.game_files()), digest(ReleaseFixture::expected(v2, kModules, "EN")));
}

TEST_F(GuiTest, ErrorBoxShowsTheFailureAndClosingItEndsWithOne) {
    const ReleaseFiles v1 = sample_release();
    install_then_publish(v1, changed(v1));
    f.server().set_faults("status 503");  // no server gives an answer

    Program run(f.argv({"update"}), gui_options());
    const std::string box = XDisplay::find_window(run.pid(), "Error");
    ASSERT_FALSE(box.empty());
    XDisplay::screenshot(box, shot("error-box.png"));
    // The progress window hides while the box is open.
    EXPECT_EQ(XDisplay::run("xdotool search --all --onlyvisible --pid " +
                            std::to_string(run.pid()) + " --name '^ZYT updater$'"),
              "");
    std::string seen;
    run.read_until("ERROR: ", 5, &seen);
    XDisplay::key(box, "Escape");
    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The box showed the message that was logged as the run's error.
    const size_t error = r.output.find("ERROR: ");
    ASSERT_NE(error, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("503", error), std::string::npos) << r.output;
    expect_version_1(v1);
}

// An installer shipped in the release that asks for an OS restart: the
// applying copy asks in a box, and No ends the run as restart pending.
TEST_F(GuiTest, RestartQuestionAnsweredNoEndsAsRestartPending) {
    const char question[] = "OS restart is required before running the game. Restart now?";
    f.publish("1.0", {{"base/common/bin/game", "game"},
                      {"base/common/distr/DirectX/DXSETUP.exe", "#!/bin/sh\nexit 1\n"}});
    f.init_game(kModules, "EN");

    Program run(f.argv({"update"}), gui_options());
    // The update itself succeeded and says so first; the runtimes run after.
    const int applying = XDisplay::child_of(run.pid());
    ASSERT_NE(applying, 0);
    const std::string info = XDisplay::find_window(applying, "Info", 15);
    ASSERT_FALSE(info.empty());
    XDisplay::key(info, "Return");
    const std::string box = XDisplay::find_window(applying, "Please, decide");
    ASSERT_FALSE(box.empty()) << run.wait().output;
    XDisplay::screenshot(box, shot("restart-question.png"));
    const WindowGeometry g = XDisplay::geometry(box);
    XDisplay::click(box, g.width - 50, g.height - 26);  // "No", bottom right
    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 17) << r.output;  // 10001 in an 8-bit exit status
    EXPECT_NE(r.output.find(std::string("STATUS: Got NO when asked: ") + question),
              std::string::npos)
        << r.output;
    EXPECT_EQ(f.config().version, "1.0");
}

// A self-update chain with the window: the new updater welcomes itself with
// its changelog, and Proceed lets the chain go on to the end it reaches on the
// console.
TEST_F(GuiTest, SelfUpdateResultShowsTheNewVersionAndProceedFinishesTheChain) {
    ASSERT_NE(chain.built, 0u) << "the built updater carries no version";
    f.publish("1.0", chain.files);
    f.publish("2.0.1", chain.files);
    f.init_game(kModules, "EN");
    ASSERT_EQ(f.run({"update", "1.0"}).exit_code, 0);
    chain.publish_with_updater("3.0", chain.newer, Updater::format_version(chain.newer));
    chain.install_old_updater(chain.built);

    Program run({chain.old_updater(), "--run", "update", "2.0.1"}, gui_options());
    // The new updater is started by the old one, which does not wait for it.
    // Three programs run in turn before the dialog: on a machine busy with
    // the other tests that took more than 20 s once.
    const std::string dialog = XDisplay::find_window(0, "Self update succeeded", 60);
    ASSERT_FALSE(dialog.empty()) << run.wait().output;
    XDisplay::screenshot(dialog, shot("self-update-result.png"));
    XDisplay::key(dialog, "Return");  // the default button: "Proceed"
    // The restarted old updater installs the requested version and says so.
    const std::string info = XDisplay::find_window(0, "Info", 40);
    ASSERT_FALSE(info.empty());
    XDisplay::key(info, "Return");

    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(eventually([&] {
        return version_of_file(chain.old_updater()) == chain.newer &&
               f.config().version == "2.0.1" && f.dir.exists("product_starts");
    }));
    EXPECT_TRUE(read_file(chain.old_updater()) == chain.new_content);
    // The chain's copies write to the first one's output; the dialog was the
    // new updater's report of its own version.
    EXPECT_NE(
        r.output.find("STATUS: Successfully updated to " + Updater::format_version(chain.newer)),
        std::string::npos)
        << r.output;
}

// An obsolete file that cannot be deleted: the box offers Retry, and Retry
// once the file is free finishes the update.
TEST_F(GuiTest, FileThatCannotBeDeletedAsksToRetryAndRetryFinishesTheUpdate) {
    ReleaseFiles v1 = sample_release();
    v1["base/common/data/old.txt"] = "gone in 2.0";
    ReleaseFiles v2 = v1;
    v2.erase("base/common/data/old.txt");
    install_then_publish(v1, v2);
    DeleteLock lock(f.game() + "/data/old.txt");
    if (!lock.ok) GTEST_SKIP() << "no way to keep a file from being deleted here";

    Program run(f.argv({"update", "2.0"}), gui_options());
    const int applying = XDisplay::child_of(run.pid());
    ASSERT_NE(applying, 0);
    const std::string box = XDisplay::find_window(applying, "Error", 15);
    ASSERT_FALSE(box.empty());
    XDisplay::screenshot(box, shot("retry-question.png"));
    lock.unlock();
    XDisplay::key(box, "Return");  // the default button: "Retry"
    const std::string info = XDisplay::find_window(applying, "Info");
    ASSERT_FALSE(info.empty());
    XDisplay::key(info, "Return");
    ProgramResult r = run.wait();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("STATUS: Got RETRY when asked to retry: "), std::string::npos)
        << r.output;
    EXPECT_EQ(f.config().version, "2.0");
    EXPECT_EQ(digest(f.game_files()), digest(ReleaseFixture::expected(v2, kModules, "EN")));
}

}  // namespace
}  // namespace orn::test
