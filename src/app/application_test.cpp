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

// The parser only sorts words: it does not check that a command exists or fold its case, so
// "Update" comes back as written and is refused later, in dispatch. "-b" alone shows the edge of
// that rule: with no value to take, it even becomes the command.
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
        {{"init", "--server"}, "init", {}, false, false},  // init's own: no word
        {{"init", "DE", "--module"}, "init", {"DE"}, false, false},
    };
    for (const auto& c : cases) {
        ScriptedController ctl;
        CommandLine cl = parse_command_line(argv_of(c.args), ctl);
        EXPECT_EQ(cl.command, c.command);
        std::vector<PathString> arguments;
        // The table holds narrow strings, while CommandLine keeps arguments in the platform's
        // native form, so they are converted before the comparison.
        for (const std::string& a : c.arguments) arguments.push_back(to_native(a));
        EXPECT_EQ(cl.arguments, arguments) << c.command;
        EXPECT_EQ(cl.run_after, c.run_after) << c.command;
        EXPECT_EQ(cl.apply, c.apply) << c.command;
    }
}

// One "--module" stands before the command word and one after it. Both are collected, in the order
// given, so the parser can't depend on having seen "init" first.
TEST(CommandLineTest, InitOptionsAndBaseDirectory) {
    ScriptedController ctl;
    CommandLine cl = parse_command_line(
        argv_of({"--module", "base", "init", "DE", "--server", "http://h/zyt/versions/", "--module",
                 "world", "-b", "game", "--key", "ab"}),
        ctl);
    EXPECT_EQ(cl.command, "init");
    EXPECT_EQ(cl.arguments, std::vector<PathString>{to_native("DE")});
    EXPECT_EQ(cl.server, std::optional<std::string>("http://h/zyt/versions/"));
    EXPECT_EQ(cl.modules, (std::vector<std::string>{"base", "world"}));
    EXPECT_EQ(cl.base_dir, std::optional<PathString>(to_native("game")));
    EXPECT_EQ(cl.keys, std::vector<std::string>{"ab"});
    EXPECT_TRUE(cl.missing_value.empty());
    EXPECT_FALSE(cl.write_dir);
    // The name of the option that lacks its value is kept in missing_value, which lets the usage
    // error say which one it was. It must not slip into the arguments, where init would read it as
    // the language.
    for (const char* option : {"--server", "--module"}) {
        CommandLine last = parse_command_line(argv_of({"init", option}), ctl);
        EXPECT_EQ(last.missing_value, option);
        EXPECT_TRUE(last.arguments.empty());
    }
    // "-w" takes "x" as its value, otherwise "x" would be the command. Only the fact that the
    // option was given is checked here.
    EXPECT_TRUE(parse_command_line(argv_of({"-w", "x", "init"}), ctl).write_dir);
}

// The answer has three states. Without "--yes" or "--no" it stays nullopt, which makes
// answer_offer ask the player; a plain bool could not tell "not given" from "no".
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

// As with strtol, leading blanks and a sign are accepted and reading stops at the first character
// that is no digit, so "12x" gives 12. Text without digits ("abc", "") and a number too large for
// int32_t (99999999999) are errors: the pid stays 0 and the bad text is logged.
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
        // Comparing with c.error checks both directions: a bad value must be logged, and a good
        // one must not be.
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

// The search starts in bin/, which has no configuration, and climbs through zyt/ to games/, where
// it finds one. The folder comes back with its trailing separator.
TEST(FindConfigDir, VisitsEveryAncestor) {
    TempDir dir;
    dir.write("games/autoupdate.cfg", "{}");
    dir.write("games/zyt/bin/ZYT_updater", "");
    PathString found;
    ASSERT_TRUE(find_config_dir(dir / "games/zyt/bin/", to_native("autoupdate.cfg"), found));
    EXPECT_EQ(found, dir / "games/");
    // The climb doesn't end at the test's folder, so this name has to be one that no folder above
    // the temporary one holds either.
    EXPECT_FALSE(find_config_dir(dir / "games/zyt/bin/", to_native("no-such-file.cfg"), found));
}

// argv_of always puts the program name first, so an empty list is a start without any words. Both
// the command and run_after then come from defaults, and the constructor has already set a title.
TEST_F(ApplicationTest, NoCommandMeansUpdateThenRun) {
    Application app(ctl, argv_of({}), "agent");
    EXPECT_EQ(app.command(), "update");
    EXPECT_TRUE(app.run_after());
    EXPECT_EQ(ctl.titles.back(), "Initializing...");
}

TEST_F(ApplicationTest, UnknownCommandIsAUsageErrorWithExitCode1) {
    EXPECT_EQ(run_updater(ctl, argv_of({"Update"})), 1u);
    ASSERT_EQ(ctl.errors.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // tests below use the same idiom.
    EXPECT_EQ(ctl.errors[0].rfind("Unknown command: Update\nUsage: ZYT_updater [options]", 0), 0u)
        << ctl.errors[0];
    EXPECT_NE(ctl.errors[0].find("\n  regfiles ZIPDB MODULE\n"), std::string::npos);
    EXPECT_TRUE(ctl.logged("INFO : cmdline: ZYT_updater Update\r\n"));
}

// "x" is no command, but only dispatch would refuse it. The constructor accepts it, so a test can
// call a single step such as find_base_dir without running a command.
TEST_F(ApplicationTest, BaseDirectoryIsCurrentFolderWithConfig) {
    dir.write("autoupdate.cfg", "{}");
    Application app(ctl, argv_of({"x"}), "agent");
    app.find_base_dir();
    EXPECT_EQ(app.engine().base_dir(), current_directory());
    EXPECT_TRUE(ctl.logged("INFO : basedir: " + path_utf8(current_directory()) + "\r\n"));
}

// "--basedir" wins over the current folder's configuration; a relative one
// is taken from the current folder; one without a configuration is refused
// by name, except for init, which creates it.
TEST_F(ApplicationTest, BaseDirectoryOptionNamesTheInstallation) {
    dir.write("autoupdate.cfg", "{}");
    dir.write("game/autoupdate.cfg", "{}");
    for (const char* given : {"game", "GAME_ABS"}) {
        SCOPED_TRACE(given);
        // GAME_ABS is a placeholder for the absolute path, which is known only once the temporary
        // folder exists.
        const std::string value =
            std::string(given) == "GAME_ABS" ? path_utf8(dir / "game") : given;
        test::ScriptedController c;
        Application app(c, argv_of({"--basedir", value.c_str(), "x"}), "agent");
        app.find_base_dir();
        const PathString base = app.engine().base_dir();
        EXPECT_EQ(base_name(base), to_native("game")) << path_utf8(base);
        EXPECT_TRUE(is_regular_file(join_path(base, to_native("autoupdate.cfg"))));
    }
    {
        test::ScriptedController c;
        Application app(c, argv_of({"-b", "empty", "update"}), "agent");
        // The message has to be examined, so the exception is caught by hand; ADD_FAILURE reports
        // the case where nothing was thrown.
        try {
            app.find_base_dir();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const PathString empty = join_path(current_directory(), to_native("empty"));
            EXPECT_EQ(std::string(e.what()).rfind(
                          "No autoupdate.cfg in " + path_utf8(empty) + ": --basedir", 0),
                      0u)
                << e.what();
        }
        // A refused folder must not be left behind: only init may create one.
        EXPECT_FALSE(dir.exists("empty"));
    }
    test::ScriptedController c;
    Application app(c, argv_of({"--basedir", "new/game", "init"}), "agent");
    app.find_base_dir();
    // Neither "new" nor "new/game" existed, so init has to create the missing parent as well.
    EXPECT_TRUE(is_directory(dir / "new/game"));
}

// Each case must end with code 1 and exactly one error: first the reason, then on a later line the
// usage of the command concerned.
TEST_F(ApplicationTest, WritedirAndMisplacedInitOptionsAreUsageErrors) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* starts;
        const char* usage;
    } cases[] = {
        {{"-w", "x", "update"}, "--writedir is not supported", "Usage: ZYT_updater update "},
        {{"init", "--server"}, "--server needs a value", "Usage: ZYT_updater init "},
        {{"init", "--module"}, "--module needs a value", "Usage: ZYT_updater init "},
        {{"update", "--module", "base"}, "--module belongs to init", "Usage: ZYT_updater update "},
        {{"regfiles", "only.zipdb"},
         "regfiles needs a zipdb file and a module name",
         "Usage: ZYT_updater regfiles ZIPDB MODULE"},
        {{"--apply", "uninstall"},
         "uninstall: no module named",
         "Usage: ZYT_updater uninstall MODULE"},
        {{"init", "--server", "ftp://h/zyt/versions/"},
         "Invalid --server",
         "Usage: ZYT_updater init "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.starts);
        test::ScriptedController c;
        EXPECT_EQ(run_updater(c, argv_of(k.args)), 1u);
        ASSERT_EQ(c.errors.size(), 1u);
        EXPECT_EQ(c.errors[0].rfind(k.starts, 0), 0u) << c.errors[0];
        EXPECT_NE(c.errors[0].find("\n" + std::string(k.usage)), std::string::npos) << c.errors[0];
        // These hold because the commands check their words before they call find_base_dir or
        // start_log. Moving such a check behind those calls could leave files from a run that was
        // refused.
        EXPECT_FALSE(dir.exists("autoupdate.cfg"));
        EXPECT_FALSE(dir.exists("autoupdate.dat"));
        EXPECT_FALSE(dir.exists("autoupdate_log.txt"));
    }
}

// The limit is tested from both sides. A log of 65535 bytes is kept and appended to; at 65536 it
// becomes the old log and a new one begins with its header line.
TEST_F(ApplicationTest, LogRotatesAt65536Bytes) {
    for (size_t size : {65535u, 65536u}) {
        SCOPED_TRACE(size);
        // Both files are written anew in each round, so the second size doesn't depend on what the
        // first one left.
        dir.write("autoupdate_log.txt", std::string(size, 'a'));
        dir.write("autoupdate_log_old.txt", "older");
        ScriptedController c;
        Application app(c, argv_of({"x"}), "agent");
        app.find_base_dir();
        app.start_log();
        c.log_info("new line");
        // The log is closed before it is read back, so the check doesn't depend on when its lines
        // reach the file.
        c.close_log();
        std::string log = dir.read("autoupdate_log.txt");
        if (size == 65535u) {
            EXPECT_EQ(log.substr(0, size), std::string(size, 'a'));
            EXPECT_EQ(dir.read("autoupdate_log_old.txt"), "older");
        } else {
            EXPECT_EQ(log.rfind("=== Log opened UTC ", 0), 0u);
            // The full log replaces the previous old one: "older" is gone, not extended.
            EXPECT_EQ(dir.read("autoupdate_log_old.txt"), std::string(size, 'a'));
        }
        EXPECT_NE(log.find("INFO : new line\r\n"), std::string::npos);
    }
}

// The paths are declared outside the inner block so that they outlive the Application, whose
// destructor does the deleting. Inside the block the files must really exist, not just be reserved
// names.
TEST_F(ApplicationTest, TemporaryFilesAreDeletedAtTeardown) {
    PathString a, b;
    {
        Application app(ctl, argv_of({"x"}), "agent");
        a = app.new_temp_file("upd");
        b = app.new_temp_file("zdb");
        EXPECT_NE(a, b);
        EXPECT_TRUE(is_regular_file(a));
        // parent_path keeps the trailing separator and temp_dir has none, hence the one added
        // here.
        EXPECT_EQ(parent_path(a), app.temp_dir() + kNativeSeparator);
        EXPECT_EQ(path_utf8(base_name(a)).rfind("upd", 0), 0u);
    }
    EXPECT_FALSE(path_exists(a));
    EXPECT_FALSE(path_exists(b));
}

// A log that fails on demand (a full disk); a cancel while waiting arms it.
class FailingLogController : public ScriptedController {
  public:
    // Off at first, so that construction and setup can log normally; once set, every further line
    // throws.
    bool fail_log = false;
    // Throws before the line reaches the base class, so a failed line is not recorded and logged()
    // won't find it.
    void debug_output(const std::string& line) override {
        if (fail_log) throw std::runtime_error("log write failed");
        ScriptedController::debug_output(line);
    }
    // The log is broken just before the cancel is thrown, so whatever run_updater logs while it
    // handles the cancel meets the failure.
    bool wait_for_process(uint32_t, float) override {
        fail_log = true;
        throw UserCancelled();
    }
};

// "--waitpid" leads into the wait before "x" is looked at. An unknown command would end with 1, so
// the 2 shows that the cancel decided the result and the log failure didn't replace it.
TEST_F(ApplicationTest, CancelStillEndsWithCode2WhenTheLogFails) {
    FailingLogController c;
    EXPECT_EQ(run_updater(c, argv_of({"--waitpid", "1", "x"})), 2u);
}

// Runs once with a working log and once with a failing one, because reporting the undeletable file
// is itself a step that can throw during teardown.
TEST_F(ApplicationTest, UndeletableTempFileIsLoggedAndTheNextOneStillGoes) {
    for (bool log_fails : {false, true}) {
        SCOPED_TRACE(log_fails);
        FailingLogController c;
        // Held by pointer so that reset() runs the destructor at a chosen moment, while the
        // controller and both paths can still be examined.
        auto app = std::make_unique<Application>(c, argv_of({"x"}), "agent");
        const PathString stuck = app->new_temp_file("upd");
        const PathString next = app->new_temp_file("zdb");
        // The file has to go first, since a directory of the same name can't be created over it.
        delete_file(stuck);
        create_directories(stuck);  // unlink refuses a directory
        c.fail_log = log_fails;
        EXPECT_NO_THROW(app.reset());
        EXPECT_FALSE(path_exists(next));
        // The report is expected only while the log works; in the other round debug_output throws
        // before anything is recorded.
        EXPECT_EQ(c.logged("ERROR: Can't delete temp file: Can't delete " + path_utf8(stuck)),
                  !log_fails);
        // Teardown could not remove this directory, so the test does it itself.
        remove_directory(stuck);
    }
}

}  // namespace
}  // namespace orn::Updater
