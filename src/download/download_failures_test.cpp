/*
 * Pins the exact text that DownloadFailures::message() builds for files that could not be fetched.
 * Reasons are recorded per file and server, then message() gets a list of missing files and a
 * separate total, and the whole string is compared. The expected strings are put together from kF0
 * and other(), so those two must change together with the reasons recorded in the parameterised
 * test.
 */
#include "download/download_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orn::Updater {
namespace {

// Sixty-four characters, of which the message shows the first twelve followed by dots.
const std::string kId(64, 'a');
const std::string kServerA = "http://a:1/zyt/objects/";
const std::string kServerB = "http://b:2/zyt/objects/";

std::vector<DownloadFailures::Missing> missing(int n) {
    std::vector<DownloadFailures::Missing> files;
    for (int i = 0; i < n; ++i) files.push_back({"data/f" + std::to_string(i) + ".pak", kId});
    return files;
}

struct MessageCase {
    const char* name;
    int listed_files;  // missing files handed over (the check selects a few)
    int total;
    std::string expected;
};

class DownloadFailuresMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DownloadFailuresMessage, ListsTheFirstFilesWithEachServersLastReason) {
    const MessageCase& c = GetParam();
    DownloadFailures failures;
    failures.record("data/f0.pak", kServerA, "HTTP 404 Not Found");
    failures.record("data/f0.pak", kServerB, "Couldn't connect to server");
    // The same server again: its later reason replaces the earlier one.
    failures.record("data/f0.pak", kServerA, "size 100 bytes, expected 120");
    // Files 1 to 6 fail on server B alone, so their entries must not mention server A.
    for (int i = 1; i < 7; ++i)
        failures.record("data/f" + std::to_string(i) + ".pak", kServerB, "hash mismatch");
    EXPECT_EQ(failures.message(missing(c.listed_files), c.total), c.expected);
}

// Server A comes first although its surviving reason was recorded last. Must stay below kServerA
// and kServerB, since strings at namespace scope are initialised in the order of their
// definitions.
const std::string kF0 = "data/f0.pak (object aaaaaaaaaaaa...): " + kServerA +
                        ": size 100 bytes, expected 120, " + kServerB +
                        ": Couldn't connect to server";
std::string other(int i) {
    return "data/f" + std::to_string(i) + ".pak (object aaaaaaaaaaaa...): " + kServerB +
           ": hash mismatch";
}

// The last case hands over 7 files with a total of 9. Five are listed and the rest is taken from
// the total, 9 - 5 = 4, not from the 7 files given.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailuresMessage,
    ::testing::Values(
        MessageCase{"One", 1, 1, "Failed to download 1 files: " + kF0},
        MessageCase{"Two", 2, 2, "Failed to download 2 files: " + kF0 + "; " + other(1)},
        MessageCase{"FiveAreListed", 5, 5,
                    "Failed to download 5 files: " + kF0 + "; " + other(1) + "; " + other(2) +
                        "; " + other(3) + "; " + other(4)},
        MessageCase{"MoreAreCounted", 7, 9,
                    "Failed to download 9 files: " + kF0 + "; " + other(1) + "; " + other(2) +
                        "; " + other(3) + "; " + other(4) + "; and 4 more"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadFailures, FilesWithoutAReasonAndOddNamesStayReadable) {
    DownloadFailures failures;
    failures.record("x", kServerA, "HTTP 503 Service Unavailable");
    // Drops the reason for "x", which is therefore reported as not tried.
    failures.clear();
    // The line break in the second name must come out as \x0a, and its two-character id is shown
    // whole, without dots.
    const std::vector<DownloadFailures::Missing> files = {{"x", kId}, {"bad\nname", "12"}};
    EXPECT_EQ(failures.message(files, 2),
              "Failed to download 2 files: x (object aaaaaaaaaaaa...): not tried; bad\\x0aname "
              "(object 12): not tried");
}

}  // namespace
}  // namespace orn::Updater
