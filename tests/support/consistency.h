// Whether an installation folder is in a state the player can live with
// after an interrupted run and the run that followed it: the release's files
// complete and exact, nothing obsolete left, every file the player changed
// kept (in place or in a backup folder), a sound database whose installed
// rows match the disk and a configuration that is one of its valid versions.
//
// check_consistency() reads the folder only; it never throws for a broken
// installation (each fault is a line of its result) and is safe to call from
// any thread as long as nothing writes the folder meanwhile.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/path.h"

namespace orn::test {

struct ConsistencyExpectation {
    // Relative name -> content of every file the installed modules put there.
    std::map<std::string, std::string> files;
    // Relative name -> content of the player's own files: each must be at its
    // name or below some `_backup.NNN` folder at that name, byte for byte.
    std::map<std::string, std::string> player_files;
    // Whether a text of autoupdate.cfg is one of its valid versions; an empty
    // or missing file is always a fault.
    std::function<bool(const std::string&)> config_valid;
    // Relative name -> content of files that must be in place but that no
    // release lists, so no installed row names them (the updater itself).
    std::map<std::string, std::string> unlisted_files = {};
};

// A config_valid that accepts exactly these texts.
std::function<bool(const std::string&)> config_one_of(std::vector<std::string> texts);

// Human-readable faults of the installation in `game`; empty when consistent.
std::vector<std::string> check_consistency(const PathString& game,
                                           const ConsistencyExpectation& expect);

}  // namespace orn::test
