// Application tests that hold on every OS; the ones that need POSIX calls
// (processes, locks held by a child, file modes) are in
// application_posix_test.cpp.
#include "app/application.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/application_test_support.h"
#include "platform/file_system.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;
using test::ScriptedController;
using test::TempDir;

TEST(CommandLineTest, OptionsAnywhereAndTrailingValueOptions) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* command;
        std::vector<std::string> arguments;
        bool run_after;
        bool apply;
    } cases[] = {
        {{}, "", {}, false, false},
        {{"--run", "install", "X"}, "install", {"X"}, true, false},
        {{"update", "--apply", "a", "b"}, "update", {"a", "b"}, false, true},
        {{"-b"}, "-b", {}, false, false},  // a trailing value option is a word
        {{"repair", "--lockname"}, "repair", {"--lockname"}, false, false},
        {{"--basedir", "/other", "update"}, "update", {}, false, false},
        {{"-w", "x", "init", "DE", "--run"}, "init", {"DE"}, true, false},
        {{"Update"}, "Update", {}, false, false},
    };
    for (const auto& c : cases) {
        ScriptedController ctl;
        CommandLine cl = parse_command_line(argv_of(c.args), ctl);
        EXPECT_EQ(cl.command, c.command);
        std::vector<PathString> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(to_native(a));
        EXPECT_EQ(cl.arguments, arguments) << c.command;
        EXPECT_EQ(cl.run_after, c.run_after) << c.command;
        EXPECT_EQ(cl.apply, c.apply) << c.command;
    }
}

TEST(CommandLineTest, YesAndNoAnswerTheOfferWithoutBecomingArguments) {
    struct Case {
        std::initializer_list<const char*> args;
        std::optional<bool> answer;
        std::vector<std::string> arguments;
    } cases[] = {
        {{"update"}, std::nullopt, {}},
        {{"--yes", "update"}, true, {}},
        {{"update", "--no"}, false, {}},
        {{"update", "release:1.2", "--yes"}, true, {"release:1.2"}},
        {{"--yes", "--no", "update"}, false, {}},  // the last one wins
    };
    for (const auto& c : cases) {
        ScriptedController ctl;
        CommandLine cl = parse_command_line(argv_of(c.args), ctl);
        EXPECT_EQ(cl.command, "update");
        EXPECT_EQ(cl.offer_answer, c.answer);
        std::vector<PathString> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(to_native(a));
        EXPECT_EQ(cl.arguments, arguments);
    }
}

TEST(CommandLineTest, WaitpidParsesLikeStrtol) {
    struct Case {
        const char* value;
        int32_t pid;
        bool error;
    } cases[] = {
        {"0", 0, false},   {"12x", 12, false},       {" +42", 42, false}, {"abc", 0, true},
        {"-7", -7, false}, {"99999999999", 0, true}, {"", 0, true},
    };
    for (const auto& c : cases) {
        ScriptedController ctl;
        CommandLine cl = parse_command_line(argv_of({"--waitpid", c.value, "update"}), ctl);
        EXPECT_EQ(cl.wait_pid, c.pid) << c.value;
        EXPECT_EQ(ctl.logged(std::string("ERROR: Invalid waitpid: ") + c.value + "\r\n"), c.error)
            << c.value;
        EXPECT_EQ(cl.command, "update");
    }
    // A bad value keeps the earlier one; a repeated option overwrites it.
    ScriptedController ctl;
    EXPECT_EQ(parse_command_line(argv_of({"--waitpid", "5", "--waitpid", "x"}), ctl).wait_pid, 5);
    EXPECT_EQ(parse_command_line(argv_of({"--waitpid", "5", "--waitpid", "6"}), ctl).wait_pid, 6);
    EXPECT_EQ(parse_command_line(argv_of({"--lockname", "a", "--lockname", "b"}), ctl).lock_name,
              to_native("b"));
}

TEST(FindConfigDir, VisitsEveryAncestor) {
    TempDir dir;
    dir.write("games/autoupdate.cfg", "{}");
    dir.write("games/zyt/bin/ZYT_updater", "");
    PathString found;
    ASSERT_TRUE(find_config_dir(dir / "games/zyt/bin/", to_native("autoupdate.cfg"), found));
    EXPECT_EQ(found, dir / "games/");
    EXPECT_FALSE(find_config_dir(dir / "games/zyt/bin/", to_native("no-such-file.cfg"), found));
}

TEST_F(ApplicationTest, NoCommandMeansUpdateThenRun) {
    Application app(ctl, argv_of({}), "agent");
    EXPECT_EQ(app.command(), "update");
    EXPECT_TRUE(app.run_after());
    EXPECT_EQ(ctl.titles.back(), "Initializing...");
}

TEST_F(ApplicationTest, UnknownCommandIsALogicErrorWithExitCode1) {
    EXPECT_EQ(run_updater(ctl, argv_of({"Update"})), 1u);
    ASSERT_EQ(ctl.errors.size(), 1u);
    EXPECT_EQ(ctl.errors[0], "Unknown command: Update");
    EXPECT_TRUE(ctl.logged("INFO : cmdline: ZYT_updater Update\r\n"));
}

TEST_F(ApplicationTest, BaseDirectoryIsCurrentFolderWithConfig) {
    dir.write("autoupdate.cfg", "{}");
    Application app(ctl, argv_of({"--basedir", "/elsewhere", "x"}), "agent");
    app.find_base_dir();
    EXPECT_EQ(app.engine().base_dir(), current_directory());
    EXPECT_TRUE(ctl.logged("INFO : basedir: " + path_utf8(current_directory()) + "\r\n"));
}

TEST_F(ApplicationTest, LogRotatesAt65536Bytes) {
    for (size_t size : {65535u, 65536u}) {
        SCOPED_TRACE(size);
        dir.write("autoupdate_log.txt", std::string(size, 'a'));
        dir.write("autoupdate_log_old.txt", "older");
        ScriptedController c;
        Application app(c, argv_of({"x"}), "agent");
        app.find_base_dir();
        app.start_log();
        c.log_info("new line");
        c.close_log();
        std::string log = dir.read("autoupdate_log.txt");
        if (size == 65535u) {
            EXPECT_EQ(log.substr(0, size), std::string(size, 'a'));
            EXPECT_EQ(dir.read("autoupdate_log_old.txt"), "older");
        } else {
            EXPECT_EQ(log.rfind("=== Log opened UTC ", 0), 0u);
            EXPECT_EQ(dir.read("autoupdate_log_old.txt"), std::string(size, 'a'));
        }
        EXPECT_NE(log.find("INFO : new line\r\n"), std::string::npos);
    }
}

TEST_F(ApplicationTest, TemporaryFilesAreDeletedAtTeardown) {
    PathString a, b;
    {
        Application app(ctl, argv_of({"x"}), "agent");
        a = app.new_temp_file("upd");
        b = app.new_temp_file("zdb");
        EXPECT_NE(a, b);
        EXPECT_TRUE(is_regular_file(a));
        EXPECT_EQ(parent_path(a), app.temp_dir() + kNativeSeparator);
        EXPECT_EQ(path_utf8(base_name(a)).rfind("upd", 0), 0u);
    }
    EXPECT_FALSE(path_exists(a));
    EXPECT_FALSE(path_exists(b));
}

// A log that fails on demand (a full disk); a cancel while waiting arms it.
class FailingLogController : public ScriptedController {
  public:
    bool fail_log = false;
    void debug_output(const std::string& line) override {
        if (fail_log) throw std::runtime_error("log write failed");
        ScriptedController::debug_output(line);
    }
    bool wait_for_process(uint32_t, float) override {
        fail_log = true;
        throw UserCancelled();
    }
};

TEST_F(ApplicationTest, CancelStillEndsWithCode2WhenTheLogFails) {
    FailingLogController c;
    EXPECT_EQ(run_updater(c, argv_of({"--waitpid", "1", "x"})), 2u);
}

TEST_F(ApplicationTest, UndeletableTempFileIsLoggedAndTheNextOneStillGoes) {
    for (bool log_fails : {false, true}) {
        SCOPED_TRACE(log_fails);
        FailingLogController c;
        auto app = std::make_unique<Application>(c, argv_of({"x"}), "agent");
        const PathString stuck = app->new_temp_file("upd");
        const PathString next = app->new_temp_file("zdb");
        delete_file(stuck);
        create_directories(stuck);  // unlink refuses a directory
        c.fail_log = log_fails;
        EXPECT_NO_THROW(app.reset());
        EXPECT_FALSE(path_exists(next));
        EXPECT_EQ(c.logged("ERROR: Can't delete temp file: Can't delete " + path_utf8(stuck)),
                  !log_fails);
        remove_directory(stuck);
    }
}

}  // namespace
}  // namespace orn::Updater
