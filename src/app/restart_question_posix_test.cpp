// The OS restart question after an update or repair whose runtime installer
// asked for a restart: a real update in this process, from a real server, of
// a release that ships one installer (a shell script). The restart itself
// goes to a hook; nothing here can restart the machine.
// POSIX only: needs the Linux reference server and a shell-script installer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "app/application_test_support.h"
#include "platform/process.h"
#include "support/server_fixture.h"
#include "support/zipdb_writer.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;

const char kQuestion[] = "OS restart is required before running the game. Restart now?";
const char kMessage[] = "OS restart is required before running the game.";

std::vector<std::string> g_restarts;
bool g_hook_handles = true;

bool record_restart(const PathString& message) {
    g_restarts.push_back(path_utf8(message));
    return g_hook_handles;
}

class RestartQuestionTest : public ApplicationTest {
  protected:
    RestartQuestionTest() {
        g_restarts.clear();
        g_hook_handles = true;
        set_restart_hook(record_restart);
    }
    ~RestartQuestionTest() override { set_restart_hook(nullptr); }

    // Publishes version 1.0 with one installer that exits with `code` and
    // writes the catalogue file the launcher would hand over.
    void publish(int code) {
        const std::string installer = "#!/bin/sh\nexit " + std::to_string(code) + "\n";
        server.put_object(installer);
        orn::test::Zipdb z;
        z.version = "1.0";
        z.module("core").part("common").add_content("distr/setup.sh", installer);
        z.write(dir / "v.zipdb");
        const std::string zipdb = orn::test::read_file(dir / "v.zipdb");
        const std::string id = server.put_object(zipdb);
        dir.write("catalogue.json",
                  R"({"download_url": [")" + server.download_base() +
                      R"("], "versions2": [{"version":"1.0","timestamp":"t","database_id":")" + id +
                      R"(","database_size":)" + std::to_string(zipdb.size()) + "}]}");
        dir.write("autoupdate.cfg", R"({"modules": ["core"]})");
    }
    // Runs the applying copy of `args` with the installer listed as a
    // runtime that asks for a restart with 194.
    uint32_t run(test::ScriptedController& c, std::initializer_list<const char*> args) {
        Application app(c, argv_of(args), "agent");
        // The catalogue is written here, unsigned.
        apptest::allow_unsigned(app);
        app.engine().runtimes().set_runtimes({{"distr/setup.sh", "/q ?restart=194"}});
        return app.run();
    }

    orn::test::ServerFixture server;
};

TEST_F(RestartQuestionTest, UpdateAndRepairAskForTheRestart) {
    struct Case {
        int code;
        bool answer;
        uint32_t exit_code;
        bool restarted;
    } cases[] = {
        {194, true, OS_RESTART_PENDING, true},
        {194, false, OS_RESTART_PENDING, false},
        {0, true, 0, false},  // no restart asked for: no question
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.code) + (k.answer ? " yes" : " no"));
        std::filesystem::remove(dir / "autoupdate.dat");
        publish(k.code);
        g_restarts.clear();
        test::ScriptedController c;
        c.answers[kQuestion] = {k.answer};

        EXPECT_EQ(run(c, {"--apply", "update", "catalogue.json", "1.0"}), k.exit_code) << c.log;

        EXPECT_EQ(c.infos, std::vector<std::string>{"Successfully updated to 1.0"});
        const bool asked = k.code != 0;
        EXPECT_EQ(c.questions,
                  asked ? std::vector<std::string>{kQuestion} : std::vector<std::string>{});
        EXPECT_EQ(g_restarts,
                  k.restarted ? std::vector<std::string>{kMessage} : std::vector<std::string>{});

        // The repair runs the same installer again (forced) and asks again.
        // It fetches its catalogue from the update URL.
        server.put_catalogue("release", dir.read("catalogue.json"));
        dir.write("autoupdate.cfg", R"({"modules": ["core"], "version": "1.0", "update_url": ")" +
                                        server.catalogue_base() + R"("})");
        g_restarts.clear();
        test::ScriptedController r;
        r.answers[kQuestion] = {k.answer};
        EXPECT_EQ(run(r, {"--apply", "repair"}), k.exit_code) << r.log;
        EXPECT_EQ(r.questions.size(), asked ? 1u : 0u);
        EXPECT_EQ(g_restarts.size(), k.restarted ? 1u : 0u);
    }
}

TEST_F(RestartQuestionTest, ARefusedRestartStillEndsAsPending) {
    // As on POSIX without a handler: restart_system throws.
    g_hook_handles = false;
    publish(194);
    ctl.answers[kQuestion] = {true};

    EXPECT_EQ(run(ctl, {"--apply", "update", "catalogue.json", "1.0"}), OS_RESTART_PENDING);

    EXPECT_EQ(g_restarts, std::vector<std::string>{kMessage});
    EXPECT_TRUE(ctl.errors.empty());
    EXPECT_TRUE(ctl.logged("ERROR: Can't restart")) << ctl.log;
    EXPECT_EQ(ctl.infos.back(), std::string(kMessage) + " Please restart the computer.");
}

}  // namespace
}  // namespace orn::Updater
