#include "ui/console_controller.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/scripted_controller.h"

namespace orn::Updater {
namespace {

TEST(ConsoleControllerTest, AnswersAndDefaultsWhenNothingCanBeRead) {
    std::istringstream in("y\nn\n");
    std::ostringstream out;
    ConsoleController c(in, out, false);
    EXPECT_TRUE(c.ask_yes_no("First?"));
    EXPECT_FALSE(c.ask_yes_no("Second?"));
    // Input exhausted: an offer counts as accepted, everything else as no.
    EXPECT_FALSE(c.ask_yes_no("Third?"));
    EXPECT_FALSE(c.ask_retry("Locked"));
    EXPECT_TRUE(c.ask_update({"1.0", "1.1", ""}));
    c.show_error("Unknown command: Update");
    EXPECT_NE(out.str().find("Unknown command: Update"), std::string::npos);
    EXPECT_NE(c.pending_log().find("ERROR: Unknown command: Update\r\n"), std::string::npos);
}

TEST(ConsoleControllerTest, QuestionsAndMessagesGoToTheLogWithTheirAnswers) {
    std::istringstream in("n\ny\n");
    std::ostringstream out;
    ConsoleController c(in, out, false);
    EXPECT_FALSE(c.ask_update({"1.0", "1.1", "http://127.0.0.1/changes"}));
    EXPECT_TRUE(c.ask_yes_no("Restart now?"));
    c.show_self_updated("2.0.0.1", "fixes");
    const std::string& log = c.pending_log();
    const char* expected[] = {
        "STATUS: Asking to update to 1.1. Changelog: http://127.0.0.1/changes\r\n"
        "STATUS: Got NO\r\n",
        "STATUS: Asking Yes/No: Restart now?\r\nSTATUS: Got YES when asked: Restart now?\r\n",
        "STATUS: Successfully updated to 2.0.0.1\r\n",
    };
    for (const char* line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST(ConsoleControllerTest, CancelOnlyInCancellableStage) {
    std::istringstream in;
    std::ostringstream out;
    ConsoleController c(in, out, false);
    c.begin_task("Busy", false, 0, false);
    c.request_cancel();
    EXPECT_FALSE(c.is_cancelled());
    EXPECT_NO_THROW(c.sleep(0));
    c.begin_task("Waiting", true, 0, false);
    c.request_cancel();
    EXPECT_TRUE(c.is_cancelled());
    EXPECT_THROW(c.sleep(5), UserCancelled);
    c.begin_task("Next", true, 0, false);
    EXPECT_FALSE(c.is_cancelled());
}

}  // namespace
}  // namespace orn::Updater
