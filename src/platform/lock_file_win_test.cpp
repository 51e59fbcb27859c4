// The run lock on Windows: held with no sharing by one process, removed by
// the system when its holder ends.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "support/child_process_win.h"
#include "support/os_error_checks.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::child_command;
using test::ChildProcess;
using test::expect_os_error;
using test::TempDir;

TEST(LockFileWin, HeldByOneProcessUntilItEnds) {
    TempDir dir;
    const PathString path = dir / "run.lock";
    const PathString ready = dir / "ready";
    ChildProcess holder(child_command({L"lock", path, ready}));
    // The file appears before the holder has written and closed it: until
    // then it cannot be read, or reads empty.
    std::string said;
    for (int i = 0; i < 3000 && said != "1"; ++i) {
        ::Sleep(10);
        try {
            if (path_exists(ready)) said = test::read_file(ready);
        } catch (const std::exception&) {
        }
    }
    ASSERT_EQ("1", said);

    EXPECT_FALSE(open_lock_file(path, false));
    expect_os_error([&] { open_lock_file(path, true); }, "Can't create lock file " + to_utf8(path),
                    ERROR_SHARING_VIOLATION);

    // A holder that dies still lets go, and leaves no file behind.
    holder.kill();
    EXPECT_FALSE(path_exists(path));
    EXPECT_TRUE(open_lock_file(path, false));
    // Held now by this process: a second taker, even here, is refused.
    EXPECT_FALSE(open_lock_file(path, false));
}

TEST(LockFileWin, OtherFailuresThrow) {
    TempDir dir;
    const PathString path = dir / "no/such/dir.lock";
    for (bool always_throw : {false, true})
        expect_os_error([&] { open_lock_file(path, always_throw); },
                        "Can't create lock file " + to_utf8(path), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace orn
