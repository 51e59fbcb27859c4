/*
 * Runs result_lines over a table of hand-filled tallies and compares the whole list, so a surplus
 * or missing line fails just as a wrong word does.
 */
#include "app/run_summary.h"

#include <gtest/gtest.h>

namespace orn::Updater {
namespace {

TEST(RunSummaryTest, EachCommandSaysWhatItDid) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* command;
        RunTally tally;
        Lines expected;
    };
    // Tallies are filled by position: installed, bytes fetched, removed, checked, backups,
    // folders. Reordering the fields of RunTally would shift these numbers. The last case matches
    // no command and has no backups, so it expects an empty list.
    const Case cases[] = {
        {"update", {12, 34567, 0, 40, 0, {}}, {"Installed 12 files, 34567 bytes fetched."}},
        {"install", {1, 1, 0, 0, 0, {}}, {"Installed 1 file, 1 byte fetched."}},
        {"repair", {2, 300, 0, 40, 0, {}}, {"Repaired 2 files, 300 bytes fetched."}},
        {"repair", {0, 0, 0, 40, 0, {}}, {"All 40 files intact."}},
        {"uninstall", {0, 0, 7, 0, 0, {}}, {"Removed 7 files."}},
        // Backups: how many, and where to find them.
        {"update",
         {3, 10, 0, 5, 2, {"_backup.000"}},
         {"Installed 3 files, 10 bytes fetched.", "Backed up 2 changed files to _backup.000."}},
        {"uninstall",
         {0, 0, 4, 0, 3, {"_backup.001", "_backup.002"}},
         {"Removed 4 files.", "Backed up 3 changed files to _backup.001, _backup.002."}},
        {"regfiles", {0, 0, 0, 0, 0, {}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result_lines(c.command, c.tally), c.expected) << c.command;
}

}  // namespace
}  // namespace orn::Updater
