#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "controller/controller.h"
#include "platform/file_writer_faults.h"
#include "platform/os_error.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using test::ScriptedController;

// Closes the descriptor as the OS would, then reports lost write-back.
int close_losing_data(intptr_t handle) {
    ::close(int(handle));
    return EIO;
}

// The log's lines carry text from outside (file names, server replies): a
// link planted at its name must not have them appended to another file.
TEST(ControllerLog, ALinkAtTheLogsNameIsRefused) {
    test::TempDir dir;
    dir.write("outside.txt", "a file of the player's\n");
    std::filesystem::create_symlink(dir / "outside.txt", dir / "autoupdate_log.txt");
    ScriptedController c;
    c.log_info("a line from a server: %s", "text");
    try {
        c.open_log(dir / "autoupdate_log.txt");
        ADD_FAILURE() << "the log was opened through the link";
    } catch (const FileOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("autoupdate_log.txt"), std::string::npos) << e.what();
    }
    c.close_log();
    EXPECT_EQ(dir.read("outside.txt"), "a file of the player's\n");
}

TEST(ControllerLog, FailedCloseOfThePreviousLogStillOpensTheNextOne) {
    test::TempDir dir;
    ScriptedController c;
    c.open_log(dir / "first.txt");
    detail::set_file_close_call(close_losing_data);
    try {
        c.open_log(dir / "second.txt");
    } catch (...) {
        detail::set_file_close_call(nullptr);
        FAIL() << "the failed close of the previous log escaped";
    }
    detail::set_file_close_call(nullptr);
    c.log_info("into the second log");
    c.close_log();
    EXPECT_NE(dir.read("second.txt").find("INFO : into the second log\r\n"), std::string::npos);
}

}  // namespace
}  // namespace orn::Updater
