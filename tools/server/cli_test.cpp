/*
 * Checks the server's command line at three levels: the parser alone, run_server inside the test
 * process, and the built executable run as a child process. The parser tests start no server and
 * look at the returned options or the exception. The in-process test runs the server on a second
 * thread and stops it with a real signal, so it depends on the ready callback coming first. The
 * child runs cover what the other tests can't see: the exit code of the process and the text it
 * prints.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sstream>
#include <thread>

#include "support/run_program.h"
#include "support/server_fixture.h"

namespace orn::Server {
namespace {

TEST(ServerCommandLine, ParsesOptions) {
    // The numbers all differ, so a value stored in the wrong field makes a check below fail.
    const CommandLine cl = parse_command_line({"--store",
                                               "/srv/s",
                                               "--bind",
                                               "::1",
                                               "--port",
                                               "8080",
                                               "--max-body",
                                               "10",
                                               "--max-ids",
                                               "2",
                                               "--max-pending-bodies",
                                               "5000",
                                               "--fault",
                                               "status 503",
                                               "--fault-file",
                                               "/tmp/f",
                                               "--access-log",
                                               "/tmp/log",
                                               "--max-connections",
                                               "40",
                                               "--max-per-address",
                                               "5",
                                               "--request-timeout",
                                               "3",
                                               "--idle-timeout",
                                               "70",
                                               "--latency",
                                               "20"});
    EXPECT_EQ(cl.options.store, "/srv/s");
    EXPECT_EQ(cl.options.bind, "::1");
    EXPECT_EQ(cl.options.port, 8080);
    EXPECT_EQ(cl.options.max_body, 10u);
    EXPECT_EQ(cl.options.max_ids, 2u);
    EXPECT_EQ(cl.options.max_pending_bodies, 5000u);
    // Without the option the budget is 64 << 20 = 67108864 bytes; the 5000 above shows that the
    // option replaces it.
    EXPECT_EQ(parse_command_line({"--store", "s"}).options.max_pending_bodies, 64u << 20);
    EXPECT_EQ(cl.options.max_connections, 40u);
    EXPECT_EQ(cl.options.max_connections_per_address, 5u);
    EXPECT_EQ(cl.options.request_timeout, 3u);
    EXPECT_EQ(cl.options.idle_timeout, 70u);
    EXPECT_EQ(cl.options.latency_ms, 20u);
    EXPECT_EQ(parse_command_line({"--store", "s"}).options.latency_ms, 0u);
    EXPECT_FALSE(cl.options.record_requests);
    EXPECT_EQ(cl.options.fault_file, "/tmp/f");
    EXPECT_EQ(cl.access_log, "/tmp/log");
    // The rule "status 503" names no target, so it gets "*" and matches any path, here "/" with no
    // object id.
    EXPECT_NE(cl.options.faults.find(FaultKind::status, "/", ""), nullptr);
    EXPECT_TRUE(parse_command_line({"--help"}).help);
}

TEST(ServerCommandLine, RefusesBadInput) {
    // The first two lists lack the store and the third lacks its value. 65536 is one more than a
    // 16-bit port can hold. The limits and time-outs refuse 0, while a port of 0 is accepted, as
    // the next test shows.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--port", "1"},
        {"--store"},
        {"--store", "s", "--port", "65536"},
        {"--store", "s", "--port", "-1"},
        {"--store", "s", "--max-ids", "many"},
        {"--store", "s", "--max-connections", "0"},
        {"--store", "s", "--max-per-address", "0"},
        {"--store", "s", "--request-timeout", "0"},
        {"--store", "s", "--idle-timeout", "0"},
        {"--store", "s", "--max-pending-bodies", "0"},
        {"--store", "s", "--max-connections", "100000"},
        {"--store", "s", "--idle-timeout", "99999999999"},
        {"--store", "s", "--latency", "60001"},
        {"--store", "s", "--latency", "-5"},
        {"--store", "s", "--fault", "explode"},
        {"--store", "s", "--verbose", "1"},
        {"--store", "s", "stray"},
    };
    for (const auto& args : bad) {
        // std::out_of_range is not derived from std::invalid_argument, so a number too large to
        // convert must be reported as the latter too.
        EXPECT_THROW(parse_command_line(args), std::invalid_argument)
            << ::testing::PrintToString(args);
    }
}

TEST(ServerCommandLine, ServesUntilSigterm) {
    orn::test::TempDir store;
    std::ostringstream out, err;
    std::promise<void> ready;
    // Neither 0 nor 1, the two codes run_server returns, so a result that was not stored can't
    // pass for a clean stop.
    int code = -1;
    std::thread runner([&] {
        // Port 0 lets the system pick a free port, so the test can't collide with another server.
        code = run_server({"--store", store.path(), "--port", "0"}, out, err,
                          [&] { ready.set_value(); });
    });
    ready.get_future().wait();
    // Raised only after on_ready, when the handlers are installed; before that, the default action
    // of SIGTERM would end the whole test process.
    std::raise(SIGTERM);
    runner.join();
    EXPECT_EQ(code, 0) << err.str();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The port is left out because it changes from run to run.
    EXPECT_EQ(out.str().rfind("listening on http://127.0.0.1:", 0), 0u) << out.str();
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(ServerExecutable, HelpErrorsAndExitCodes) {
    const auto help = orn::test::run_program({ZYT_SERVER_EXE, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("Usage: zyt_server --store DIR"), std::string::npos);
    // A fault name in the help shows that the fault rules are described there too.
    EXPECT_NE(help.output.find("bulk-omit"), std::string::npos);

    const auto unknown =
        orn::test::run_program({ZYT_SERVER_EXE, "--store", "/x", "--frobnicate", "1"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.output.find("unknown option: --frobnicate"), std::string::npos);

    // Holds its port for as long as it lives, so it must outlast the child started next, which
    // asks for the same port and has to fail.
    orn::test::ServerFixture taken;
    const auto busy = orn::test::run_program({ZYT_SERVER_EXE, "--store", taken.store().path(),
                                              "--port", std::to_string(taken.server().port())});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.output.find("can't listen on 127.0.0.1 port"), std::string::npos) << busy.output;
}

}  // namespace
}  // namespace orn::Server
