// The one-line results that end a command: what it did to the installation,
// and where the player finds the files it moved out of the way.
#pragma once

#include <string>
#include <vector>

#include "engine/run_tally.h"

namespace orn::Updater {

// For "update", "install", "repair" and "uninstall" (other commands: only
// the backup line): the command's line, then, when something was backed
// up, how many and into which folders.
std::vector<std::string> result_lines(const std::string& command, const RunTally& tally);

}  // namespace orn::Updater
