#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/file_system.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using test::ScriptedController;
using test::TempDir;

std::vector<PathString> argv_of(std::initializer_list<const char*> words) {
    std::vector<PathString> v{"ZYT_updater"};
    for (const char* w : words) v.emplace_back(w);
    return v;
}

TEST(CommandLineTest, OptionsAnywhereAndTrailingValueOptions) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* command;
        std::vector<PathString> arguments;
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
        EXPECT_EQ(cl.arguments, c.arguments) << c.command;
        EXPECT_EQ(cl.run_after, c.run_after) << c.command;
        EXPECT_EQ(cl.apply, c.apply) << c.command;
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
              "b");
}

TEST(FindConfigDir, VisitsEveryAncestor) {
    TempDir dir;
    dir.write("games/autoupdate.cfg", "{}");
    dir.write("games/zyt/bin/ZYT_updater", "");
    PathString found;
    ASSERT_TRUE(find_config_dir(dir / "games/zyt/bin/", "autoupdate.cfg", found));
    EXPECT_EQ(found, dir / "games/");
    EXPECT_FALSE(find_config_dir(dir / "games/zyt/bin/", "no-such-file.cfg", found));
}

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        old_cwd_ = buffer;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

    TempDir dir;
    ScriptedController ctl;

  private:
    std::string old_cwd_;
};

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
    EXPECT_TRUE(ctl.logged("INFO : basedir: " + current_directory() + "\r\n"));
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
        EXPECT_EQ(parent_path(a), app.temp_dir() + "/");
        EXPECT_EQ(base_name(a).rfind("upd", 0), 0u);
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
        EXPECT_EQ(c.logged("ERROR: Can't delete temp file: Can't delete " + stuck), !log_fails);
        remove_directory(stuck);
    }
}

TEST_F(ApplicationTest, RunStartsTheProductOnlyInsideTheInstallation) {
    // The product writes a marker next to itself when it starts.
    const std::string script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
    dir.write("game/bin/play.sh", script);
    dir.write("outside.sh", script);
    chmod((dir / "game/bin/play.sh").c_str(), 0755);
    chmod((dir / "outside.sh").c_str(), 0755);
    struct Case {
        const char* launch;
        uint32_t code;
        const char* marker;
    } cases[] = {{"bin/play.sh", 0, "game/bin/started"}, {"../outside.sh", 1, "started"}};
    ASSERT_EQ(chdir((dir / "game").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launch);
        dir.write("game/autoupdate.cfg", std::string("{\"launch\": \"") + c.launch + "\"}");
        ScriptedController ctl;
        EXPECT_EQ(run_updater(ctl, argv_of({"--run", "init"})), c.code);
        bool started = false;
        for (int i = 0; i < (c.code == 0 ? 250 : 50) && !started; ++i) {
            started = dir.exists(c.marker);
            if (!started) usleep(20000);
        }
        EXPECT_EQ(started, c.code == 0);
        if (c.code != 0) {
            ASSERT_EQ(ctl.errors.size(), 1u);
            EXPECT_EQ(ctl.errors[0], "Can't run ../outside.sh: not a file of the installation");
        }
    }
}

// Holds the lock file `name` in a child process until destroyed.
class LockHolder {
  public:
    explicit LockHolder(const PathString& path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            char c = open_lock_file(path, true) ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(release[0], &c, 1) < 0) _exit(1);  // returns when the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 0;
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder() {
        close(release_);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(ApplicationTest, LockHeldElsewhereIsPolledSixtyTimesThenReported) {
    const std::string name = "zyt-test-" + std::to_string(getpid()) + ".lock";
    const PathString path = temp_directory() + "/ZYT/" + name;
    create_directories(temp_directory() + "/ZYT");
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
    try {
        Application app(ctl, argv_of({"--lockname", name.c_str(), "init"}), "agent");
        FAIL() << "the lock was taken twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Can't acquire lock " + path);
    }
    EXPECT_EQ(ctl.sleeps, 60);
    EXPECT_FLOAT_EQ(ctl.slept, 60.0f);
    EXPECT_EQ(ctl.titles.back(), "Waiting for lock...");

    // Cancel while waiting ends the wait at once.
    ScriptedController cancelling;
    cancelling.cancel_after_sleeps = 3;
    EXPECT_THROW(Application(cancelling, argv_of({"--lockname", name.c_str(), "init"}), "agent"),
                 UserCancelled);
    EXPECT_EQ(cancelling.sleeps, 3);
}

TEST_F(ApplicationTest, WaitForFinishedPredecessorReturnsAtOnce) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Not yet reaped: a zombie counts as ended.
    Application app(ctl, argv_of({"x", "--waitpid", std::to_string(child).c_str()}), "agent");
    EXPECT_EQ(ctl.titles.front(), "Waiting for parent process to exit...");
    EXPECT_EQ(ctl.titles.back(), "Initializing...");
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace orn::Updater
