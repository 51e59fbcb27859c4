// The runtime installers as the runner runs them: real shell-script
// installers in a temporary installation with a real database. Each script
// appends its name and arguments to a file outside the installation, so the
// tests see exactly which installers ran, in which order, with what.
// POSIX only: the installers are shell scripts made runnable by their mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtimes/runtime_runner.h"
#include "support/installation_fixture.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;

class RuntimeRunnerTest : public test::InstallationFixture {
  protected:
    // The text of an installer that records its run and exits with `code`;
    // `salt` makes another file (another hash) of the same behaviour.
    std::string script(const std::string& rel, int code, const std::string& salt = "") const {
        return "#!/bin/sh\n# " + salt + "\necho \"" + rel + " $*\" >> '" +
               path_utf8(outside / "runs") + "'\nexit " + std::to_string(code) + "\n";
    }
    // Writes the installer executable and records it as an installed file.
    void install_script(const std::string& rel, int code, const std::string& salt = "") {
        install(rel, script(rel, code, salt), "core");
        fs::permissions(base / rel, fs::perms::owner_all);
    }
    void run(bool force, std::vector<RuntimeEntry> list) {
        runtimes.set_runtimes(std::move(list));
        runtimes.install_runtimes(force);
    }
    // The recorded runs since the last call, one "name args" line each.
    std::vector<std::string> runs() {
        std::vector<std::string> lines;
        if (!outside.exists("runs")) return lines;
        std::istringstream in(outside.read("runs"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(outside / "runs");
        return lines;
    }
    // The hash setup keeps for `name`: nullopt for NULL, "absent" without a row.
    std::optional<std::string> setup_hash(const std::string& name) {
        SQLite3::Statement q(db(),
                             "SELECT filehash IS NULL, filehash FROM setup WHERE filename = ?");
        q.bind_text(name);
        if (!q.step()) return "absent";
        if (q.column_int64() != 0) return std::nullopt;
        return q.column_text();
    }
    std::string hash_of(const std::string& rel) { return test::sha256_hex(base.read(rel)); }

    test::TempDir outside;
    RuntimeRunner runtimes{controller, tree, install_db};
};

TEST_F(RuntimeRunnerTest, ExitCodesAreJudgedByTheParameters) {
    struct Case {
        const char* parameters;
        int code;
        bool restart;
        const char* line;
    } cases[] = {
        {"/q ?restart=194 ?ignore=195", 0, false, "INFO : distr/setup.sh succeeded with code 0"},
        {"/q ?restart=194 ?ignore=195", 194, true, "INFO : distr/setup.sh succeeded with code 194"},
        {"/q ?restart=194 ?ignore=195", 195, false,
         "INFO : distr/setup.sh succeeded with code 195"},
        {"/q ?restart=194 ?ignore=195", 3, false, "ERROR: distr/setup.sh failed with code 3"},
        // A negative code only matches all 32 bits, never an exit status byte.
        {"/q ?ignore=-14", 242, false, "ERROR: distr/setup.sh failed with code 242"},
        // 17 is what survives of the applying copy's 10001 on POSIX.
        {"/q ?restart=10001", 17, true, "INFO : distr/setup.sh succeeded with code 10001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + " / " + std::to_string(c.code));
        controller.log.clear();
        install_script("distr/setup.sh", c.code);

        run(true, {{"distr/setup.sh", c.parameters}});

        EXPECT_EQ(runs(), std::vector<std::string>{"distr/setup.sh /q"});
        EXPECT_EQ(runtimes.restart_required(), c.restart);
        EXPECT_TRUE(controller.logged(c.line)) << controller.log;
        EXPECT_EQ(controller.logged("INFO : OS restart is required."), c.restart);
        // Recorded as run for this file, failure or not.
        EXPECT_EQ(setup_hash("distr/setup.sh"), hash_of("distr/setup.sh"));
        EXPECT_EQ(controller.titles.back(), "Installing runtimes...");
    }
    // The flag belongs to one run: the next one starts without it.
    install_script("distr/setup.sh", 0);
    runtimes.install_runtimes(false);
    EXPECT_FALSE(runtimes.restart_required());
}

TEST_F(RuntimeRunnerTest, RunsInFilenameOrderOncePerFileUntilRepaired) {
    // The product's own list, with scripts under its names.
    controller.set_debug_logging(true);
    for (const RuntimeEntry& e : builtin_runtimes()) install_script(e.filename, 0);
    const std::vector<std::string> all = {"distr/DirectX/DXSETUP.exe /silent",
                                          "distr/vcredist_x64.exe /quiet /norestart",
                                          "distr/vcredist_x86.exe /quiet /norestart"};

    run(false, builtin_runtimes());
    EXPECT_EQ(runs(), all);
    EXPECT_TRUE(controller.logged(
        "DEBUG: Running setup \"distr/vcredist_x64.exe\" /quiet /norestart ?restart=3010 "
        "?ignore=5100"))
        << controller.log;

    run(false, builtin_runtimes());
    EXPECT_TRUE(runs().empty());

    // A new file of one installer runs that one only.
    install_script("distr/vcredist_x64.exe", 0, "new build");
    run(false, builtin_runtimes());
    EXPECT_EQ(runs(), std::vector<std::string>{all[1]});
    EXPECT_EQ(setup_hash("distr/vcredist_x64.exe"), hash_of("distr/vcredist_x64.exe"));

    // A repair runs all of them again.
    run(true, builtin_runtimes());
    EXPECT_EQ(runs(), all);

    // Changed parameters: that installer runs again, with the new text.
    std::vector<RuntimeEntry> changed = builtin_runtimes();
    changed[1].parameters = "/passive ?restart=3010";
    run(false, changed);
    EXPECT_EQ(runs(), std::vector<std::string>{"distr/vcredist_x86.exe /passive"});
}

TEST_F(RuntimeRunnerTest, OnlyListedInstalledPlainFilesRun) {
    namespace fs = std::filesystem;
    // Present but never installed.
    base.write("distr/loose.sh", script("distr/loose.sh", 0));
    fs::permissions(base / "distr/loose.sh", fs::perms::owner_all);
    // Installed and with a setup row, but not in the list: a row left by
    // another version or planted in the file.
    install_script("distr/foreign.sh", 0);
    db().exec(
        "CREATE TABLE IF NOT EXISTS setup(filename TEXT PRIMARY KEY, parameters "
        "TEXT, filehash CHAR(96))");
    db().exec("INSERT INTO setup VALUES('distr/foreign.sh', '', NULL)");
    // Installed, listed, but reached through a linked folder or a link at
    // its own name.
    outside.write("dir/linked.sh", script("dir/linked.sh", 0));
    outside.write("leaf.sh", script("leaf.sh", 0));
    fs::permissions(outside / "dir/linked.sh", fs::perms::owner_all);
    fs::permissions(outside / "leaf.sh", fs::perms::owner_all);
    fs::create_directory_symlink(outside / "dir", base / "linked");
    fs::create_directories(base / "distr");
    fs::create_symlink(outside / "leaf.sh", base / "distr/leaf.sh");
    add_row("linked/linked.sh", 1, hash_of("linked/linked.sh"), std::nullopt, "core");
    add_row("distr/leaf.sh", 1, hash_of("distr/leaf.sh"), std::nullopt, "core");
    // Installed and listed, but gone from the disk.
    add_row("distr/gone.sh", 1, std::string(64, 'a'), std::nullopt, "core");
    install_script("distr/real.sh", 0);

    run(false, {{"distr/loose.sh", ""},
                {"linked/linked.sh", ""},
                {"distr/leaf.sh", ""},
                {"distr/gone.sh", ""},
                {"distr/real.sh", ""}});

    EXPECT_EQ(runs(), std::vector<std::string>{"distr/real.sh "});
    EXPECT_TRUE(controller.logged("ERROR: Refused setup linked/linked.sh")) << controller.log;
    EXPECT_TRUE(controller.logged("ERROR: Refused setup distr/leaf.sh")) << controller.log;
    EXPECT_FALSE(controller.logged("gone.sh")) << controller.log;
    for (const char* name : {"distr/loose.sh", "linked/linked.sh", "distr/leaf.sh", "distr/gone.sh",
                             "distr/foreign.sh"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(setup_hash(name), std::nullopt);
    }
}

TEST_F(RuntimeRunnerTest, InstallerThatCannotStartRunsAgainNextTime) {
    struct Case {
        const char* name;
        std::string content;
        fs::perms perms;
    } cases[] = {
        {"distr/plain.sh", script("distr/plain.sh", 0), fs::perms::owner_read},
        {"distr/nointerp.sh", "#!/nonexistent/interpreter\n", fs::perms::owner_all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.name, c.content, "core");
        fs::permissions(base / c.name, c.perms);
        controller.log.clear();

        run(false, {{c.name, "/x"}});

        EXPECT_TRUE(runs().empty());
        EXPECT_TRUE(controller.logged(std::string("ERROR: Fail to run setup ") + c.name + ": "))
            << controller.log;
        EXPECT_EQ(setup_hash(c.name), std::nullopt);
    }
    // The same file, now startable, is run by the next ordinary update.
    fs::permissions(base / "distr/plain.sh", fs::perms::owner_all);
    run(false, {{"distr/plain.sh", "/x"}});
    EXPECT_EQ(runs(), std::vector<std::string>{"distr/plain.sh /x"});
}

TEST_F(RuntimeRunnerTest, ValueOutOfRangeEndsTheRunKeepingEarlierRows) {
    install_script("distr/a.sh", 0);
    install_script("distr/b.sh", 0);
    install_script("distr/c.sh", 0);

    EXPECT_THROW(
        run(false,
            {{"distr/a.sh", ""}, {"distr/b.sh", "?restart=0x100000000"}, {"distr/c.sh", ""}}),
        std::out_of_range);

    EXPECT_EQ(runs(), std::vector<std::string>{"distr/a.sh "});
    EXPECT_EQ(setup_hash("distr/a.sh"), hash_of("distr/a.sh"));
    EXPECT_EQ(setup_hash("distr/b.sh"), std::nullopt);
    EXPECT_EQ(setup_hash("distr/c.sh"), std::nullopt);
}

}  // namespace
}  // namespace orn::Updater
