/*
 * Turns the counts of a finished run into sentences for the player: the command word picks at most
 * one, and a separate check adds the backup sentence whatever the command was, so the list holds
 * zero to two lines.
 */
#include "app/run_summary.h"

namespace orn::Updater {

namespace {

std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> result_lines(const std::string& command, const RunTally& tally) {
    std::vector<std::string> lines;
    const std::string fetched = count_of(tally.bytes_fetched, "byte", "bytes") + " fetched.";
    if (command == "update" || command == "install") {
        lines.push_back("Installed " + count_of(tally.files_installed, "file", "files") + ", " +
                        fetched);
    } else if (command == "repair") {
        // Zero installed files means the repair replaced nothing, so the checked count is reported
        // instead: 0 installed and 40 checked gives "All 40 files intact."
        if (tally.files_installed == 0)
            lines.push_back("All " + count_of(tally.files_checked, "file", "files") + " intact.");
        else
            lines.push_back("Repaired " + count_of(tally.files_installed, "file", "files") + ", " +
                            fetched);
    } else if (command == "uninstall") {
        lines.push_back("Removed " + count_of(tally.files_removed, "file", "files") + ".");
    }
    if (tally.backups != 0) {
        std::string folders;
        // The separator depends on what is already collected, so none comes before the first name.
        for (const std::string& folder : tally.backup_folders)
            folders += (folders.empty() ? "" : ", ") + folder;
        lines.push_back("Backed up " + count_of(tally.backups, "changed file", "changed files") +
                        " to " + folders + ".");
    }
    return lines;
}

}  // namespace orn::Updater
