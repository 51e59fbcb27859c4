// The real ZYT_updater replaces itself: an older copy installed in the
// game's bin/ finds a newer updater in the catalogue, downloads it into the
// private temporary folder and hands the run over; the new one has its
// applying copy put itself over the old file and restarts it with the first
// command. The chain's processes do not wait for each other, so the tests
// poll for the end state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/version_number.h"
#include "platform/process.h"
#include "support/self_update_setup.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;
using Updater::format_version;

class E2eSelfUpdate : public ::testing::Test, protected SelfUpdateSetup {
  protected:
    void SetUp() override { ASSERT_NE(built, 0u) << "the built updater carries no version"; }
};

TEST_F(E2eSelfUpdate, OldUpdaterIsReplacedAndTheRestartedOneRunsTheFirstCommandOnce) {
    f.publish("1.0", files);
    f.publish("2.0.1", files);
    f.init_game({"base"});
    // Installed by an earlier run, before the catalogue named a newer
    // updater: the launcher knows what to start.
    ASSERT_EQ(f.run({"update", "1.0"}).exit_code, 0);
    publish_with_updater("3.0", newer, format_version(newer));
    f.forget_requests();
    install_old_updater(built);

    ProgramResult r = run_old({"--run", "update", "2.0.1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    ASSERT_TRUE(eventually([&] {
        return version_of_file(old_updater()) == newer && f.config().version == "2.0.1" &&
               f.dir.exists("product_starts");
    })) << r.output;
    // The requested version survived both hand-overs: not the newest one.
    EXPECT_TRUE(read_file(old_updater()) == new_content);
    auto installed = f.game_files();
    EXPECT_EQ(installed.erase("bin/ZYT_updater"), 1u);
    EXPECT_EQ(installed, ReleaseFixture::expected(files, {"base"}, "EN"));
    const std::string log = f.read_game("autoupdate_log.txt");
    EXPECT_NE(log.find(old_updater() + " --apply update "), std::string::npos) << log;
    EXPECT_NE(log.find(" 2.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(r.output.find("The updater was updated to version " + format_version(newer)),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("IT IS STRONGLY ADVISED TO MAKE A REPAIR!\r\n"), std::string::npos);
    // Executable as it was, and no half-made copy beside it.
    struct stat st {};
    ASSERT_EQ(::stat(old_updater().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_EQ(f.files_below("bin").size(), 2u);  // game and ZYT_updater
    // The new updater stays in the private temporary folder.
    EXPECT_TRUE(read_file(downloaded()) == new_content);
    EXPECT_EQ(f.fetched().all()[id_of(new_content)], 1);

    // Started once, by the last updater of the chain only.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(f.dir.read("product_starts"), "started\n");
}

// The running updater keeps its file and simply updates.
TEST(E2eSelfUpdateOffer, NoNewerUpdaterMeansNoHandOver) {
    const uint64_t built = version_of_file(ZYT_UPDATER_EXE);
    ASSERT_GT(built >> 48, 0u);
    struct Case {
        const char* name;
        uint64_t installed;  // version embedded in the running updater
        uint64_t announced;  // the catalogue's updater version
    };
    const Case cases[] = {
        {"same version", built, built},
        {"older in catalogue", built, built - (uint64_t{1} << 48)},
        {"running updater without version", 0, built + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateSetup s;
        s.publish_with_updater("1.0", c.announced, format_version(c.announced));
        s.f.init_game({"base"});
        s.install_old_updater(c.installed);

        ProgramResult r = s.run_old({"update"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Successfully updated to 1.0"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Downloading new updater..."), std::string::npos) << r.output;
        EXPECT_TRUE(read_file(s.old_updater()) == s.old_content);
        EXPECT_EQ(s.f.fetched().all().count(id_of(s.new_content)), 0u);
        EXPECT_FALSE(fs::exists(s.downloaded()));
    }
}

// A downloaded updater that is not what the catalogue announced is never
// started: the request fails, the file goes, the installation is untouched.
TEST(E2eSelfUpdateOffer, UpdaterThatIsNotTheAnnouncedOneIsRefused) {
    const uint64_t built = version_of_file(ZYT_UPDATER_EXE);
    struct Case {
        const char* name;
        uint64_t embedded;
        bool damaged_on_server;
        const char* shown;
    } cases[] = {
        {"other embedded version", built + 2, false, "Error: The new updater has version "},
        {"wrong content for its hash", built + 1, true,
         "Error: Servers are unable to complete your request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateSetup s;
        s.publish_with_updater("1.0", c.embedded, format_version(built + 1));
        if (c.damaged_on_server) s.f.server().set_faults("wrong-content " + id_of(s.new_content));
        s.f.init_game({"base"});
        s.install_old_updater(built);

        ProgramResult r = s.run_old({"--run", "update", "1.0"});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Updating myself..."), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(s.downloaded()));
        EXPECT_TRUE(read_file(s.old_updater()) == s.old_content);
        EXPECT_TRUE(s.f.config().version.empty());
        EXPECT_FALSE(s.f.dir.exists("product_starts"));
    }
}

}  // namespace
}  // namespace orn::test
