/*
 * Drives ConsoleController through string streams and checks what it prints, what its questions
 * return and what it adds to its pending log. The question tests feed typed answers through an
 * input stream. The progress tests open a stage with begin_task, feed increments through
 * add_progress and compare the resulting text, using ClockedConsole so that elapsed time is set by
 * hand and no real waiting is needed. The formatter and the rate parser are also checked directly
 * from tables, because the progress lines depend on both the numbers and the exact text.
 */
#include "ui/console_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
    // The stream is already at its end here, so a caller that loops on ask_retry stops instead of
    // trying forever.
    EXPECT_FALSE(c.ask_retry("Locked"));
    // The three strings are the installed version, the offered version and the changelog URL.
    EXPECT_TRUE(c.ask_update({"1.0", "1.1", ""}));
    c.show_error("Unknown command: Update");
    EXPECT_NE(out.str().find("Unknown command: Update"), std::string::npos);
    // The log's copy has its own prefix and a CRLF ending, which the test requires on every
    // platform.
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
    // Each entry is searched for on its own, so other log text may stand between them. The two
    // lines of the update question form one string and must therefore be adjacent. Its answer is
    // logged without the question, while a yes/no answer repeats it.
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
    // The second argument of begin_task decides whether the stage can be cancelled; with false the
    // request below has no effect.
    c.begin_task("Busy", false, 0, false);
    c.request_cancel();
    EXPECT_FALSE(c.is_cancelled());
    EXPECT_NO_THROW(c.sleep(0));
    c.begin_task("Waiting", true, 0, false);
    c.request_cancel();
    EXPECT_TRUE(c.is_cancelled());
    // Cancellation surfaces as an exception from sleep, so code that waits between attempts leaves
    // through UserCancelled.
    EXPECT_THROW(c.sleep(5), UserCancelled);
    // Starting a stage clears the earlier request, even if the new stage can be cancelled too.
    c.begin_task("Next", true, 0, false);
    EXPECT_FALSE(c.is_cancelled());
}

// A console whose clock the test moves by hand.
struct ClockedConsole {
    // The clock lambda captures this and the console is given both streams, so the object has to
    // stay where it was built; a copy or move would leave the clock reading the old object's t.
    explicit ClockedConsole(bool terminal)
        : console(in, out, ConsoleController::Options{false, terminal, [this] { return t; }}) {}
    std::istringstream in;
    std::ostringstream out;
    // Seconds, set directly by the tests.
    double t = 0;
    // Declared last so that it is built after the streams and the clock value it uses, and
    // destroyed before them.
    ConsoleController console;
};

TEST(ConsoleProgressTest, LineShowsPercentSizesRateAndTimeLeft) {
    using Line = ConsoleController::ProgressLine;
    struct Case {
        Line line;
        const char* expected;
    };
    // A megabyte is 1,000,000 bytes, so 12500000 reads 12.5. Time left is rounded up: 1.2 s reads
    // 0:02, and 7322 s is 2 * 3600 + 2 * 60 + 2, hence 2:02:02. The percentage is capped at 100
    // while the byte count is not. The false flag in the last row turns sizes into plain counts.
    const Case cases[] = {
        {{"Downloading update...", 0.42, 12500000, 30000000, true, 1500000, 12.0},
         "Downloading update...  42.0%  12.5 / 30.0 MB  1.5 MB/s  0:12 left"},
        // Below 500000 bytes a second the rate is in KB, as in the log.
        {{"Downloading update...", 0.5, 500000, 1000000, true, 499999, 1.2},
         "Downloading update...  50.0%  0.5 / 1.0 MB  500.0 KB/s  0:02 left"},
        {{"Downloading update...", 0.5, 500000, 1000000, true, 500000, 1.0},
         "Downloading update...  50.0%  0.5 / 1.0 MB  0.5 MB/s  0:01 left"},
        // Hours once the rest takes an hour or more.
        {{"D", 0.0, 0, 7322000000, true, 1000000, 7322.0},
         "D  0.0%  0.0 / 7322.0 MB  1.0 MB/s  2:02:02 left"},
        // The rate is not steady yet: no time left.
        {{"D", 0.002, 2000, 1000000, true, 1000000, std::nullopt},
         "D  0.2%  0.0 / 1.0 MB  1.0 MB/s"},
        // No rate yet: neither rate nor time left.
        {{"D", 0.1, 100000, 1000000, true, 0, std::nullopt}, "D  10.0%  0.1 / 1.0 MB"},
        // Done: nothing left to wait for.
        {{"D", 1.0, 1000000, 1000000, true, 2000000, 0.0}, "D  100.0%  1.0 / 1.0 MB  2.0 MB/s"},
        // Failed attempts count too, so the bytes may pass the total.
        {{"D", 1.3, 1300000, 1000000, true, 2000000, std::nullopt},
         "D  100.0%  1.3 / 1.0 MB  2.0 MB/s"},
        {{"Installing new files...", 0.25, 25, 100, false, 0, std::nullopt},
         "Installing new files...  25.0%  25 / 100"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConsoleController::format_progress(c.line), c.expected);
}

TEST(ConsoleProgressTest, RateIsReadFromTheControllersProgressText) {
    // The number after the @ is scaled by its unit, so 1.5 MB/s gives 1500000 and 500.0 KB/s gives
    // 500000. Text with no @, or with no number after it, gives 0 and not an error.
    const std::pair<const char*, double> cases[] = {
        {"Downloading update...\n12.5 / 300.0 MBytes  @  1.5 MB/s", 1500000},
        {"T\n0.1 / 1.0 MBytes  @  500.0 KB/s", 500000},
        {"T\n0.1 / 1.0 MBytes  @  0.0 KB/s", 0},
        {"", 0},
        {"T @ fast", 0},
    };
    for (const auto& [text, rate] : cases)
        EXPECT_DOUBLE_EQ(ConsoleController::rate_of_progress_text(text), rate) << text;

    // The form read is the form the controller writes.
    ClockedConsole c(false);
    c.console.begin_task("Downloading update...", true, 1000000, true);
    // Ties the parser's samples to real output: if the controller's wording changes, this fails
    // before the parser silently starts reading 0.
    EXPECT_EQ(c.console.progress_text(), "\n0.0 / 1.0 MBytes  @  0.0 KB/s");
}

TEST(ConsoleProgressTest, TerminalRedrawsOneLineAtAModestRate) {
    ClockedConsole c(true);
    // add_progress takes increments, so the drawn counts are 1, then 1 + 2 + 4 = 7, then 10. The 2
    // reported at 0.2 s is counted though no frame shows it.
    c.console.begin_task("Installing new files...", false, 10, false);
    c.console.add_progress(1);  // the first report is drawn at once
    c.t = 0.2;
    c.console.add_progress(2);  // too soon
    c.t = 0.8;
    c.console.add_progress(4);
    c.t = 0.9;
    c.console.add_progress(3);  // 100% is always drawn
    c.console.add_progress(1);  // ... once
    c.console.show_info("Done");
    // Each redraw begins with a carriage return to overwrite the previous one. Only the full frame
    // ends in a newline, which puts "Done" on a line of its own.
    EXPECT_EQ(c.out.str(),
              "Installing new files...\n"
              "\rInstalling new files...  10.0%  1 / 10"
              "\rInstalling new files...  70.0%  7 / 10"
              "\rInstalling new files...  100.0%  10 / 10\n"
              "Done\n");
}

TEST(ConsoleProgressTest, TerminalLineEndsBeforeTheNextStage) {
    ClockedConsole c(true);
    c.console.begin_task("Downloading update...", true, 4000000, true);
    c.console.add_progress(1000000);
    // The 25% frame has no newline yet, so the new stage has to close that line before printing
    // its title.
    c.console.begin_task("Cleaning up...", false, 0, false);
    c.console.add_progress(1);  // unknown total: no line
    const std::string out = c.out.str();
    // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
    // 25% frame is left open.
    EXPECT_EQ(out.rfind("Downloading update...\n\rDownloading update...  25.0%  1.0 / 4.0 MB", 0),
              0u)
        << out;
    // The title has 14 characters and a newline on each side, 16 in all. Nothing may come after
    // it, which also covers the report made with total 0.
    EXPECT_EQ(out.substr(out.size() - 16), "\nCleaning up...\n") << out;
}

TEST(ConsoleProgressTest, PlainOutputWritesFewWholeLines) {
    ClockedConsole c(false);
    c.console.begin_task("Installing new files...", false, 10, false);
    c.t = 1;
    c.console.add_progress(2);  // the stage is young: nothing yet
    c.t = 6;
    c.console.add_progress(4);
    // The sum is now 7 of 10, but the line written at 6 s is only a second old. Reaching 10 at 7.5
    // s is written regardless, and the extra 1 after it adds no second full line.
    c.t = 7;
    c.console.add_progress(1);  // within a few seconds of the last line
    c.t = 7.5;
    c.console.add_progress(3);
    c.console.add_progress(1);
    // A quick stage shows one line: at 100% with the totals, also when the
    // reports end short of it (transferred bytes are compressed).
    c.console.begin_task("Downloading update...", true, 2000000, true);
    // Both reports come at the instant the stage starts and stop at 1.5 of 2.0 MB, so neither
    // prints a line. The next begin_task writes the closing one with the totals filled in.
    c.console.add_progress(1000000);
    c.console.add_progress(500000);
    c.console.begin_task("Cleaning up...", false, 0, false);
    c.t = 60;
    c.console.add_progress(1);
    const std::string out = c.out.str();
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, out.find("Downloading")),
              "Installing new files...\n"
              "Installing new files...  60.0%  6 / 10\n"
              "Installing new files...  100.0%  10 / 10\n");
    const std::string download = out.substr(out.find("Downloading"));
    EXPECT_EQ(download.rfind("Downloading update...\n"
                             "Downloading update...  100.0%  2.0 / 2.0 MB\n",
                             0),
              0u)
        << out;
    // Three newlines: the download title, its single closing line and the next title. A report at
    // 60 s without a total adds none.
    EXPECT_EQ(std::count(download.begin(), download.end(), '\n'), 3) << out;
    EXPECT_EQ(out.substr(out.size() - 15), "Cleaning up...\n") << out;
}

TEST(ConsoleProgressTest, AStageThatEndsWellEndsOnItsFullFrame) {
    // Reports stop at 98.4% (compressed bytes); what follows the stage
    // decides whether it ended well.
    struct Case {
        const char* what;
        // The call made once the reports stop. begin_task and show_result mean the stage
        // succeeded; show_error and show_cancelled mean it was cut short.
        std::function<void(ConsoleController&)> after;
        const char* last_frame;  // of the download stage
        const char* then;
    };
    const Case cases[] = {
        {"next stage", [](ConsoleController& c) { c.begin_task("Installing...", false, 0, false); },
         "Downloading update...  100.0%  5.0 / 5.0 MB  492.0 KB/s", "Installing...\n"},
        {"result", [](ConsoleController& c) { c.show_result("Installed 3 files"); },
         "Downloading update...  100.0%  5.0 / 5.0 MB  492.0 KB/s", "Installed 3 files\n"},
        {"error", [](ConsoleController& c) { c.show_error("Disk full: /g"); },
         "Downloading update...  98.4%  4.9 / 5.0 MB", "Error: Disk full: /g\n"},
        {"cancel", [](ConsoleController& c) { c.show_cancelled(); },
         "Downloading update...  98.4%  4.9 / 5.0 MB", "Cancelled.\n"},
    };
    // The rule holds for both kinds of output, although a terminal also draws the 80% frame at 1
    // s, which plain output skips.
    for (bool terminal : {true, false}) {
        for (const Case& k : cases) {
            ClockedConsole c(terminal);
            c.console.begin_task("Downloading update...", true, 5000000, true);
            c.t = 1;
            c.console.add_progress(4000000);
            c.t = 10;
            // 4000000 + 920000 is 4920000 of 5000000, or 98.4%. Over 10 s that averages 492.0
            // KB/s, the rate expected in the full frames.
            c.console.add_progress(920000);
            k.after(c.console);
            const std::string out = c.out.str();
            // The stage's last frame, then only what followed it.
            const size_t at = out.rfind(k.last_frame);
            ASSERT_NE(at, std::string::npos) << k.what << " " << terminal << "\n" << out;
            const std::string rest = out.substr(at + std::strlen(k.last_frame));
            // The two spaces after the title occur in frames only, so this finds any further frame
            // of the stage without matching the title line.
            EXPECT_EQ(rest.find("Downloading update...  "), std::string::npos) << k.what << out;
            ASSERT_GE(rest.size(), std::strlen(k.then)) << k.what << out;
            EXPECT_EQ(rest.substr(rest.size() - std::strlen(k.then)), k.then) << k.what << out;
            // A stage cut short never claims 100%.
            if (std::strstr(k.last_frame, "100.0%") == nullptr) {
                EXPECT_EQ(out.find("100.0%"), std::string::npos) << k.what << out;
            }
        }
    }
}

TEST(ConsoleProgressTest, TimeLeftWaitsForASteadyRate) {
    ClockedConsole c(true);
    c.console.begin_task("Downloading update...", true, 500000000, true);
    c.t = 0.3;
    c.console.add_progress(65536);  // the first sample: no time left
    c.t = 1.0;
    c.console.add_progress(2000000);  // young stage, 0.4% done
    c.t = 10.0;
    // The sum is 100065536 bytes in 10 s, about 10 MB/s. The remaining 399934464 bytes need 39.97
    // s, rounded up to 0:40.
    c.console.add_progress(98000000);  // 20% in 10 s: 40 s left
    const std::string out = c.out.str();
    // "0:40" is four characters long, so the first " left" in the whole output must belong to this
    // time; an estimate in either earlier frame would come first and fail the check.
    EXPECT_EQ(out.find(" left"), out.find("0:40 left") + 4) << out;
    EXPECT_NE(out.find("0:40 left"), std::string::npos) << out;
}

TEST(ConsoleControllerTest, AnOfferNobodyCanAnswerIsTakenAndSaidSo) {
    std::istringstream in;
    std::ostringstream out;
    ConsoleController c(in, out, false);
    EXPECT_TRUE(c.ask_update({"1.1", "1.2", ""}));
    // Taking the offer unasked has to be visible both on the console and in the log.
    EXPECT_NE(out.str().find("No answer can be read; taking the update to 1.2."), std::string::npos)
        << out.str();
    EXPECT_NE(c.pending_log().find("STATUS: No answer can be read; taking the update to 1.2\r\n"),
              std::string::npos);
    // An answer that was read is not commented on.
    std::istringstream no("n\n");
    std::ostringstream out2;
    ConsoleController c2(no, out2, false);
    EXPECT_FALSE(c2.ask_update({"1.1", "1.2", ""}));
    EXPECT_EQ(out2.str().find("No answer"), std::string::npos) << out2.str();
}

TEST(ConsoleProgressTest, HiddenBarDrawsNothing) {
    ClockedConsole c(true);
    c.console.begin_task("Checking...", true, 10, false);
    c.console.show_progress_bar(false);
    // This reaches 100%, a frame otherwise drawn regardless of timing, so hiding the bar must
    // suppress that one as well.
    c.console.add_progress(10);
    EXPECT_EQ(c.out.str(), "Checking...\n");
}

}  // namespace
}  // namespace orn::Updater
