#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "controller/controller.h"
#include "platform/file_writer_faults.h"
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
