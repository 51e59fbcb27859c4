/*
 * Exercises the shared controller code through ScriptedController, a test double that records log
 * text, progress calls and questions and gives prepared answers. The log tests cover line format,
 * length and the way pending lines reach a file; the others cover progress figures, the random
 * sequence and retries. Real files live in a TempDir, and the stale-rate test waits on the real
 * clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os_error.h"
#include "platform/system_info.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

// A code that means the file is in use: a sharing violation on Windows.
#ifdef _WIN32
constexpr int kInUse = 32;
#else
// The POSIX counterpart; the retry test needs is_locked to be true for it.
constexpr int kInUse = EBUSY;
#endif

using test::ScriptedController;

TEST(ControllerLog, LineFormatLevelsAndDebugSwitch) {
    ScriptedController c;
    // Construction has already logged the opening line, and the comparison below is exact.
    c.log.clear();
    c.log_info("a %d", 1);
    c.log_error("b");
    c.log_status("c");
    c.log_plain("d");
    c.log_debug("hidden");
    c.set_debug_logging(true);
    c.log_debug("shown");
    // A message with its own line feed gets no further line end.
    c.log_plain("ends in newline\n");
    EXPECT_EQ(c.log,
              "INFO : a 1\r\nERROR: b\r\nSTATUS: c\r\nd\r\nDEBUG: shown\r\nends in newline\n");
}

TEST(ControllerLog, OpeningLineCarriesTheUtcTime) {
    const UtcTime before = utc_now();
    ScriptedController c;
    char expected[64];
    std::snprintf(expected, sizeof expected, "=== Log opened UTC %04d-%02d-%02d ", before.year,
                  before.month, before.day);
    // rfind with position 0 tests for a prefix.
    ASSERT_EQ(c.pending_log().rfind(expected, 0), 0u) << c.pending_log();
    // "HH:MM:SS" and the line end follow the date.
    const std::string rest = c.pending_log().substr(std::strlen(expected));
    // Eight characters of time and two of line end; the indexes below need them.
    ASSERT_GE(rest.size(), 10u);
    EXPECT_EQ(rest[2], ':');
    EXPECT_EQ(rest[5], ':');
    EXPECT_EQ(rest.substr(8, 2), "\r\n");
    EXPECT_GE(before.year, 2024);
}

TEST(ControllerLog, LongMessageIsCutTo1023Bytes) {
    ScriptedController c;
    c.log.clear();
    std::string big(5000, 'x');
    c.log_plain("%s", big.c_str());
    // The line end is added after the cut, so it is not lost.
    EXPECT_EQ(c.log, std::string(1023, 'x') + "\r\n");
}

TEST(ControllerLog, PendingLinesFlushIntoFileInOrderAndCloseAppendsFooter) {
    test::TempDir dir;
    const PathString path = dir / "log.txt";
    // Earlier content shows that the log is appended to, not replaced.
    dir.write("log.txt", "earlier run\r\n");
    {
        ScriptedController c;  // writes the opening line into the pending text
        c.log_info("before open");
        c.open_log(path);
        EXPECT_TRUE(c.pending_log().empty());
        c.log_info("after open");
    }  // destructor closes the log
    std::string text = dir.read("log.txt");
    ASSERT_EQ(text.rfind("earlier run\r\n=== Log opened UTC ", 0), 0u) << text;
    size_t before = text.find("INFO : before open\r\n");
    size_t after = text.find("INFO : after open\r\n");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(before, after);
    // The footer is 15 characters and two line ends, 19 bytes; the size test keeps the subtraction
    // from wrapping.
    EXPECT_TRUE(text.size() >= 19 &&
                text.compare(text.size() - 19, 19, "=== Log closed.\r\n\r\n") == 0)
        << text;
}

TEST(ControllerLog, FailedOpenKeepsCollecting) {
    test::TempDir dir;
    ScriptedController c;
    // The directory does not exist, so the file cannot be created and log_ stays null.
    EXPECT_THROW(c.open_log(dir / "missing/dir/log.txt"), FileOpenError);
    c.log_info("still here");
    EXPECT_NE(c.pending_log().find("still here"), std::string::npos);
    EXPECT_FALSE(c.log_is_open());
}

TEST(ControllerLog, RunWithoutOpenLogLeavesNoFile) {
    test::TempDir dir;
    {
        ScriptedController c;
        c.log_info("x");
    }
    EXPECT_FALSE(dir.exists("autoupdate_log.txt"));
}

TEST(ControllerProgress, FractionAndZeroProgress) {
    ScriptedController c;
    c.begin_task("Counting", true, 0, false);
    c.add_progress(0);
    EXPECT_TRUE(c.fractions.empty());
    c.add_progress(1);
    c.add_progress(2);
    // A stage of unknown size counts against a total of 1.
    ASSERT_EQ(c.fractions.size(), 2u);
    // (1 + 2) / 1: the count is not capped at the total.
    EXPECT_DOUBLE_EQ(c.fractions[1], 3.0);
    EXPECT_EQ(c.progress_texts[1], "");

    c.begin_task("Downloading updates...", true, 300000000, true);
    c.add_progress(12500000);
    ASSERT_EQ(c.fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(c.fractions[2], 12500000.0 / 300000000.0);
    // Only the text up to the rate is compared, since the rate depends on the clock.
    EXPECT_EQ(c.progress_texts[2].rfind("Downloading updates...\n12.5 / 300.0 MBytes  @  ", 0), 0u)
        << c.progress_texts[2];
    EXPECT_TRUE(c.logged("STATUS: Downloading updates...\r\n"));
}

TEST(ControllerProgress, StaleRateShowsZeroAndRestartsAtChunkSize) {
    ScriptedController c;
    c.begin_task("t", true, 10000000, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // More than a second without a sample: the rate shows as zero.
    EXPECT_NE(c.progress_text().find("@  0.0 KB/s"), std::string::npos) << c.progress_text();
    // The next chunk counts as one second's worth.
    c.add_progress(2000000);
    // progress_text above marked the rate stale, so 2,000,000 bytes become 2,000,000 bytes/s.
    // Averaged over the 1.1 seconds they would show as roughly 360 KB/s.
    EXPECT_NE(c.progress_texts.back().find("@  2.0 MB/s"), std::string::npos)
        << c.progress_texts.back();
}

TEST(ControllerRandom, MinimalStandardSequence) {
    ScriptedController c;
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = c.next_random();
        EXPECT_GT(v, 0u);
        EXPECT_LT(v, 2147483647u);
        seen.insert(v);
    }
    // The generator repeats only after 2^31 - 2 steps, so a thousand values must all differ,
    // whatever the seed.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(ControllerRetry, RetriesLockedErrorsWhileAnsweredYes) {
    ScriptedController c;
    int calls = 0;
    // Not thrown itself: it only supplies the text under which the question will be asked.
    OSError locked("Can't move a to b", kInUse);
    // Yes, then no: the first failure runs op again, the second is logged and rethrown, which
    // makes two calls.
    c.answers[locked.what()] = {true, false};
    EXPECT_THROW(c.run_with_retry([&] {
        ++calls;
        throw OSError("Can't move a to b", kInUse);
    }),
                 OSError);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(c.logged("STATUS: Got RETRY when asked to retry: Can't move a to b"));
    EXPECT_TRUE(c.logged("ERROR: Can't move a to b: ("));

    // Another code is not asked about; other exception types pass untouched.
    c.questions.clear();
    EXPECT_THROW(c.run_with_retry([] { throw OSError("x", ENOENT); }), OSError);
    EXPECT_TRUE(c.questions.empty());
    EXPECT_THROW(c.run_with_retry([] { throw std::logic_error("y"); }), std::logic_error);
    int ok = 0;
    c.run_with_retry([&] { ++ok; });
    EXPECT_EQ(ok, 1);
}

TEST(UserCancelledTest, IsNotARuntimeError) {
    UserCancelled e;
    EXPECT_STREQ(e.what(), "Cancelled.");
    // Cast from the base class, the way a general handler meets the exception.
    EXPECT_EQ(dynamic_cast<const std::runtime_error*>(static_cast<const std::exception*>(&e)),
              nullptr);
}

}  // namespace
}  // namespace orn::Updater
