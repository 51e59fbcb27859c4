// The update, install and repair commands as far as they run in this
// process without a server: what a failed check shows, what the applying
// copy does with the catalogue file it is given. The whole road, with a
// real server and relaunch, is run by the end-to-end tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/application_test_support.h"
#include "platform/process.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;

const std::string kId(64, 'a');

// A catalogue with `versions` (oldest first) on a server nobody listens to.
std::string catalogue(const std::vector<std::string>& versions) {
    std::string list;
    for (const std::string& v : versions) {
        if (!list.empty()) list += ",";
        list += R"({"version":")" + v + R"(","timestamp":"t","database_id":")" + kId +
                R"(","database_size":10})";
    }
    return R"({"download_url": ["http://127.0.0.1:1/zyt/objects/"], "versions2": [)" + list + "]}";
}

TEST_F(ApplicationTest, FailedCheckIsShownOnlyForAnExplicitRequest) {
    struct Case {
        std::vector<const char*> args;
        const char* config;
        bool shown;
    } cases[] = {
        {{"update"}, R"({"version": "1.0"})", false},
        {{"update"}, "{}", true},  // nothing installed yet: the player is setting up
        {{"update", "openbeta"}, "{}", true},
        {{"update", "1.0"}, "{}", true},
        {{"update"}, R"({"update_url": "http://127.0.0.1:1/zyt/versions/"})", true},
        {{"update", "a", "b"}, R"({"version": "1.0"})", false},  // two words are no request
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.size() > 1 ? k.args[1] : k.config);
        dir.write("autoupdate.cfg", k.config);
        test::ScriptedController c;
        std::vector<PathString> argv{to_native("ZYT_updater")};
        for (const char* a : k.args) argv.push_back(to_native(a));
        // No built-in servers: nothing answers.
        Application app(c, argv, "agent");
        apptest::allow_unsigned(app);

        EXPECT_EQ(app.run(), 1u);

        EXPECT_EQ(c.errors.size(), k.shown ? 1u : 0u);
        EXPECT_EQ(c.logged("ERROR: No updates: "), !k.shown);
        EXPECT_EQ(c.titles.back(), "Checking for updates...");
        EXPECT_TRUE(c.offers.empty());
    }
}

// A default build with no trusted key: each command that would fetch or read
// a catalogue stops before anything else, with the ways to add a key.
TEST_F(ApplicationTest, WithoutAKeyEveryCatalogueCommandStopsFirst) {
    dir.write("autoupdate.cfg",
              R"({"version": "1.0", "update_url": "http://127.0.0.1:1/zyt/versions/"})");
    dir.write("listed", catalogue({"1.0", "1.1"}));
    const std::vector<PathString> runs[] = {
        argv_of({"update"}),
        argv_of({"update", "1.1"}),
        argv_of({"--apply", "update", "listed", "1.1"}),
        argv_of({"--apply", "install", "core"}),
        argv_of({"--apply", "repair"}),
    };
    for (const auto& argv : runs) {
        SCOPED_TRACE(path_utf8(build_command_line(argv, 1)));
        test::ScriptedController c;
        EXPECT_EQ(run_updater(c, argv), 1u);
        ASSERT_EQ(c.errors.size(), 1u) << c.log;
        EXPECT_EQ(c.errors[0].rfind("No trusted key: ", 0), 0u) << c.errors[0];
        EXPECT_NE(c.errors[0].find(path_utf8(dir / "Config/trusted_keys.txt")), std::string::npos)
            << c.errors[0];
        EXPECT_NE(c.titles.back(), "Checking for updates...");
        EXPECT_FALSE(c.logged("ERROR: No updates"));
        EXPECT_FALSE(dir.exists("autoupdate.dat"));
    }
}

TEST_F(ApplicationTest, ApplyingUpdateChoosesFromTheGivenCatalogue) {
    struct Case {
        const char* catalogue;
        const char* request;
        const char* message;
        bool debug;
    } cases[] = {
        {"empty", "1.0", "No versions available", false},
        {"listed", "9.9", "9.9", false},
        {"listed", "testing:9.9", "9.9", true},
        {"listed", "1.0.1", "Servers are unable to complete your request. Please, try again later.",
         false},
        {"missing", "1.0", nullptr, false},
    };
    dir.write("autoupdate.cfg", R"({"version": "0.9"})");
    dir.write("empty", catalogue({}));
    dir.write("listed", catalogue({"1.0", "1.0.1", "1.1"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::filesystem::remove(dir / "autoupdate_log.txt");
        test::ScriptedController ctl2;

        EXPECT_EQ(run_updater(ctl2, argv_of({"--apply", "update", c.catalogue, c.request}),
                              apptest::allow_unsigned),
                  1u);

        ASSERT_EQ(ctl2.errors.size(), 1u);
        // A download failure goes on to name the object and each server's reason.
        if (c.message) {
            EXPECT_EQ(ctl2.errors[0].substr(0, std::strlen(c.message)), c.message);
            if (ctl2.errors[0].size() > std::strlen(c.message)) {
                EXPECT_NE(ctl2.errors[0].find("http://127.0.0.1:1/"), std::string::npos)
                    << ctl2.errors[0];
            }
        }
        ctl2.close_log();
        // The applying copy writes its log in the installation.
        const std::string log = dir.read("autoupdate_log.txt");
        EXPECT_EQ(log.find("DEBUG: enabled debug logging") != std::string::npos, c.debug);
        // Nothing reached the installation: no database yet.
        EXPECT_FALSE(dir.exists("autoupdate.dat"));
        EXPECT_TRUE(ctl2.infos.empty());
    }
}

TEST_F(ApplicationTest, ApplyingCopiesNeedTheirArguments) {
    EXPECT_EQ(run_updater(ctl, argv_of({"--apply", "update", "only-one"})), 1u);
    ASSERT_EQ(ctl.errors.size(), 1u);
    EXPECT_EQ(ctl.errors[0],
              "update: missing argument 2\nUsage: ZYT_updater update [[BRANCH:]VERSION]");
}

TEST_F(ApplicationTest, InstallAndRepairFetchTheCatalogueThemselves) {
    dir.write("autoupdate.cfg", R"({"version": "1.0"})");
    for (const char* command : {"install", "repair"}) {
        SCOPED_TRACE(command);
        test::ScriptedController c;
        // No catalogue server and no update_url: the fetch itself fails,
        // before the database is opened.
        Application app(c, argv_of({"--apply", command, "core"}), "agent");
        apptest::allow_unsigned(app);
        EXPECT_THROW(app.run(), std::runtime_error);
        EXPECT_FALSE(dir.exists("autoupdate.dat"));
        EXPECT_TRUE(dir.exists("autoupdate_log.txt"));
    }
}

}  // namespace
}  // namespace orn::Updater
