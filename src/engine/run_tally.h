// What a run did to the installation, counted by the concerns that did it:
// the one-line results of the commands are made from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orn::Updater {

struct RunTally {
    uint64_t files_installed = 0;
    uint64_t bytes_fetched = 0;  // of the files downloaded
    uint64_t files_removed = 0;  // by uninstall
    uint64_t files_checked = 0;  // by the last installation check
    uint64_t backups = 0;        // names moved into a backup folder
    std::vector<std::string> backup_folders;
};

}  // namespace orn::Updater
