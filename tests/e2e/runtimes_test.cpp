// The real ZYT_updater runs a runtime installer shipped in a release: a
// shell script under the DirectX setup's name, whose exit code 1 asks for an
// OS restart. The applying copy asks the question on the console and ends
// with 10001 (17 in a POSIX exit status); the launcher passes it on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

const char kSetup[] = "distr/DirectX/DXSETUP.exe";
const char kQuestion[] = "OS restart is required before running the game. Restart now? [y/n]";

TEST(E2eRuntimes, AnInstallerAskingForARestartEndsTheUpdateWithTheQuestion) {
    ReleaseFixture f;
    // Records each run beside itself, then asks for the restart.
    const std::string setup = "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\nexit 1\n";
    f.publish("1.0",
              {{"base/common/bin/game", "game"}, {std::string("base/common/") + kSetup, setup}});
    f.init_game({"base"});
    const std::string runs = f.game() + "/" + kSetup + ".runs";

    // No answer on the console: No.
    ProgramResult r = f.run({"update"});
    EXPECT_EQ(r.exit_code, 17) << r.output;
    EXPECT_NE(r.output.find(kQuestion), std::string::npos) << r.output;
    EXPECT_EQ(read_file(runs), "/silent\n");
    EXPECT_EQ(f.config().version, "1.0");

    // Nothing new: the installer does not run again, nothing is asked.
    r = f.run({"update"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(runs), "/silent\n");

    // A repair runs it again. Yes: this OS refuses the restart, which is
    // logged; the repair still ends as restart pending.
    ProgramOptions o = f.options();
    o.input = "y\n";
    r = run_program(f.argv({"repair"}), o);
    EXPECT_EQ(r.exit_code, 17) << r.output;
    EXPECT_EQ(read_file(runs), "/silent\n/silent\n");
    EXPECT_NE(read_file(f.game() + "/autoupdate_log.txt").find("ERROR: Can't restart"),
              std::string::npos);
}

}  // namespace
}  // namespace orn::test
