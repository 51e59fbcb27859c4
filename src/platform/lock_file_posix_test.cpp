/*
 * Checks the run lock between processes and within one. A forked child holds the lock while the
 * parent is refused; once the child is reaped, the parent takes it. Pipes order these steps.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::expect_os_error;
using test::os_message;
using test::TempDir;

// Takes the lock in a child process that holds it until told to exit.
class LockHolder {
  public:
    explicit LockHolder(const PathString& path) {
        int ready[2], quit[2];
        EXPECT_EQ(0, ::pipe(ready));
        // Carries no data: the child blocks reading it and sees EOF once every write end is
        // closed, which is why the child closes its own copy too.
        EXPECT_EQ(0, ::pipe(quit));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            char ok = open_lock_file(path, true) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(quit[0], &c, 1);  // returns at EOF: the parent let go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        quit_ = quit[1];
        char ok = 0;
        // Blocks until the child has tried the lock, so a test never races it.
        EXPECT_EQ(1, ::read(ready[0], &ok, 1));
        EXPECT_EQ('1', ok);
        ::close(ready[0]);
    }
    ~LockHolder() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::close(quit_);
        int status;
        ::waitpid(pid_, &status, 0);
        // Makes a second stop() do nothing, as when the destructor follows an explicit call.
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int quit_ = -1;
};

TEST(LockFile, HeldByOneProcessUntilItEnds) {
    TempDir dir;
    const PathString path = dir / "run.lock";
    LockHolder holder(path);
    EXPECT_FALSE(open_lock_file(path, false));
    expect_os_error([&] { open_lock_file(path, true); }, "Can't create lock file " + path,
                    EWOULDBLOCK);
    holder.stop();
    EXPECT_TRUE(path_exists(path));
    EXPECT_TRUE(open_lock_file(path, false));
    // Held now by this process: a second taker, even here, is refused.
    EXPECT_FALSE(open_lock_file(path, false));
}

// A missing parent folder gives ENOENT, which throws even with always_throw false; only
// EWOULDBLOCK becomes a false return.
TEST(LockFile, OtherFailuresThrow) {
    TempDir dir;
    expect_os_error([&] { open_lock_file(dir / "no/such/dir.lock", false); },
                    "Can't create lock file " + dir / "no/such/dir.lock", ENOENT);
}

}  // namespace
}  // namespace orn
