/*
 * Exercises the updater's start-up and product launch on POSIX with real files, processes and
 * locks. The launch test drives a whole run through run_updater, while the others construct an
 * Application directly, since the lock and the wait for a predecessor happen in its constructor.
 * Tests that take locks redirect TMPDIR into a scratch folder first. A forked child plays the
 * other party where a second process is needed, as lock holder or as finished predecessor.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/application_test_support.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "platform/temp_files.h"
#include "support/scoped_env.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;
using orn::test::ScopedEnv;
using test::ScriptedController;
using test::TempDir;

// Runs under a TMPDIR of its own: the private temporary folder, its lock
// files and temporary files stay out of the machine's real one.
class PrivateTempTest : public ApplicationTest {
  protected:
    // The temporary folder lies inside a scratch folder of the test's own,
    // so that a name escaping it ("../../x") lands where nothing else writes.
    TempDir scratch;
    // Members are initialised in the order they are declared: the folder has to exist before
    // TMPDIR names it, and private_dir is built from the same path.
    const PathString tmp_dir = make_dir(scratch / "tmp");
    ScopedEnv tmpdir{"TMPDIR", tmp_dir.c_str()};
    // Spelled out here instead of asking temp_directory, so the tests check that function's result
    // too. For effective user 1000 the folder is "ZYT-1000".
    const PathString private_dir = tmp_dir + "/ZYT-" + std::to_string(::geteuid());

    static PathString make_dir(const PathString& path) {
        std::filesystem::create_directory(path);
        return path;
    }
};

TEST_F(ApplicationTest, RunStartsTheProductOnlyInsideTheInstallation) {
    // The product writes a marker next to itself when it starts.
    const std::string script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
    dir.write("game/bin/play.sh", script);
    dir.write("outside.sh", script);
    chmod((dir / "game/bin/play.sh").c_str(), 0755);
    // The outside script is executable as well, so only the check of the launch name can keep it
    // from starting.
    chmod((dir / "outside.sh").c_str(), 0755);
    struct Case {
        const char* launch;  // JSON string content
        uint32_t code;
        const char* marker;
        const char* error;
    } cases[] = {
        {"bin/play.sh", 0, "game/bin/started", nullptr},
        {"../outside.sh", 1, "started", "Can't run ../outside.sh: not a file of the installation"},
        // A refused name reaches the message and the log in printable form.
        {"bin/play.sh\\nERROR: forged", 1, "started",
         "Can't run bin/play.sh\\x0aERROR: forged: not a file of the installation"},
    };
    // No --basedir is passed, so the current folder is what makes "game" the installation.
    ASSERT_EQ(chdir((dir / "game").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launch);
        // The launch text goes into the JSON unescaped. In the third case the file therefore holds
        // a backslash and an n, which JSON decodes to a real line break, and the error shows that
        // as \x0a.
        dir.write("game/autoupdate.cfg", std::string("{\"launch\": \"") + c.launch + "\"}");
        ScriptedController ctl;
        EXPECT_EQ(run_updater(ctl, argv_of({"--run", "init"})), c.code);
        bool started = false;
        // The product runs on its own, so its marker is polled every 20 ms: up to 250 times, about
        // 5 seconds, when it should appear, and 50 times, about 1 second, when it must not.
        for (int i = 0; i < (c.code == 0 ? 250 : 50) && !started; ++i) {
            started = dir.exists(c.marker);
            if (!started) usleep(20000);
        }
        EXPECT_EQ(started, c.code == 0);
        if (c.code != 0) {
            ASSERT_EQ(ctl.errors.size(), 1u);
            EXPECT_EQ(ctl.errors[0], c.error);
        }
    }
}

// Holds the lock file `name` in a child process until destroyed.
class LockHolder {
  public:
    // Two pipes link the processes: over "ready" the child sends one byte saying whether it got
    // the lock, and on "release" it blocks until the parent closes its end. The constructor
    // returns only after that byte, so held() is settled from then on.
    explicit LockHolder(const PathString& path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // If the child kept its own copy of this write end, its read below would never see the
            // end of the pipe and the destructor would wait forever.
            close(release[1]);
            char c = open_lock_file(path, true) ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(release[0], &c, 1) < 0) _exit(1);  // returns when the parent closes its end
            // _exit skips the exit handlers and stream buffers copied from the test process.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before writing makes the read return 0,
        // so held_ becomes false instead of the test hanging.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 0;
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder() {
        // Closing comes first: it wakes the child, which then exits and can be reaped. Waiting
        // first would block for good.
        close(release_);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    // Write end of the release pipe; the child keeps running for as long as it stays open.
    int release_ = -1;
    bool held_ = false;
};

TEST_F(PrivateTempTest, LockHeldElsewhereIsPolledSixtyTimesThenReported) {
    const std::string name = "zyt.lock";
    const PathString path = temp_directory() + "/" + name;
    // Makes sure the redirected folder is in use before anything is locked.
    ASSERT_EQ(path, private_dir + "/" + name);
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
    try {
        // The constructor itself has to throw, so the command "init" is never run.
        Application app(ctl, argv_of({"--lockname", name.c_str(), "init"}), "agent");
        FAIL() << "the lock was taken twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Can't acquire lock " + path);
    }
    // Sixty sleeps adding up to 60.0 mean an average of 1.0 per attempt.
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

TEST_F(PrivateTempTest, LocksAndTemporaryFilesLieDirectlyInThePrivateFolder) {
    Application app(ctl, argv_of({"--lockname", "zyt.lock", "x"}), "agent");
    EXPECT_EQ(app.temp_dir(), private_dir);
    // parent_path keeps the trailing separator, hence the added slash.
    EXPECT_EQ(parent_path(app.new_temp_file("upd")), private_dir + "/");
    EXPECT_TRUE(is_regular_file(private_dir + "/zyt.lock"));
    EXPECT_FALSE(path_exists(private_dir + "/ZYT"));
    // Held by this process now.
    EXPECT_FALSE(open_lock_file(private_dir + "/zyt.lock", false));
}

TEST_F(PrivateTempTest, ALockNameMustBeOnePlainFileName) {
    struct Case {
        // A std::string with an explicit length keeps the NUL inside the five-character name. The
        // "ber.lock" literal is split off because b and e are hex digits and would otherwise join
        // the \xbc escape.
        std::string name;
        const char* shown;  // as the message shows it; null: accepted
    } cases[] = {
        {"", ""},
        {".", "."},
        {"..", ".."},
        {"../../x", "../../x"},
        {"a/b", "a/b"},
        {"/abs", "/abs"},
        {"a\\b", "a\\b"},
        {"x\ny", "x\\x0ay"},
        {"tab\t", "tab\\x09"},
        {"del\x7f", "del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"zyt.lock", nullptr},
        {"..lock", nullptr},
        {"a b", nullptr},
        {"\xc3\xbc"
         "ber.lock",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown ? c.shown : c.name.c_str());
        // Built directly from strings, since a C string would end at the embedded NUL.
        const std::vector<PathString> argv{"ZYT_updater", "--lockname", c.name, "x"};
        ScriptedController quiet;
        if (c.shown) {
            try {
                Application app(quiet, argv, "agent");
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string("Invalid lock name \"") + c.shown +
                              "\": a plain file name is required",
                          e.what());
            }
        } else {
            Application app(quiet, argv, "agent");
            EXPECT_TRUE(is_regular_file(private_dir + "/" + c.name));
        }
    }
    // Nothing was made outside the private folder, nor by a refused name in it.
    EXPECT_FALSE(path_exists(scratch / "x"));
    // From the private folder "../../x" leads to the scratch folder, checked above; one level up
    // would land here.
    EXPECT_FALSE(path_exists(tmp_dir + "/x"));
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_dir)) {
        EXPECT_EQ(e.path().string(), private_dir);
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    // One lock file for each accepted name: "zyt.lock", "..lock", "a b" and the UTF-8 one. They
    // are still there although each Application is already destroyed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(private_dir),
                            std::filesystem::directory_iterator()),
              4);
}

TEST_F(ApplicationTest, WaitForFinishedPredecessorReturnsAtOnce) {
    // The child stays unreaped until the waitpid at the end, so its process id cannot be given to
    // another process while the constructor looks at it.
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
