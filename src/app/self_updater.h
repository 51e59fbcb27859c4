// The check and download side of the self-update: whether the catalogue
// names an updater newer than the running one, fetching that updater
// verified, and the arguments that hand the run over to it.
//
// Holds references to the controller and the object downloader, which must
// outlive it; owns nothing else. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/update_info.h"
#include "controller/controller.h"
#include "download/object_downloader.h"
#include "platform/path.h"
#include "platform/process.h"

namespace orn::Updater {

// What the running updater was asked to do, carried across the hand-over.
struct HandOver {
    PathString running;  // the updater that hands over (module_path)
    uint32_t pid = 0;    // its process id
    bool run_after = false;
    std::string command;
    std::vector<PathString> arguments;
    std::optional<PathString> base_dir;  // "--basedir", absolute
    // "--yes"/"--no": the answer to the update offer travels with the
    // command to whichever updater makes the offer.
    std::optional<bool> offer_answer;
};

class SelfUpdater {
  public:
    SelfUpdater(Controller& controller, ObjectDownloader& objects);

    // Whether `info` announces an updater newer than `own`. An empty version
    // text, or own 0 (a program without an embedded version), never is.
    // std::invalid_argument for a malformed version text.
    static bool is_due(const UpdateInfo& info, uint64_t own);

    // Downloads the announced updater to `path` (the download keeps it only
    // when size and hash match), then requires the version embedded in the
    // file to be the announced one and makes it executable. On a mismatch the
    // file is deleted, the reason logged and a runtime_error thrown: nothing
    // may run a program that is not what the catalogue says. Download errors
    // pass unchanged.
    void fetch(const UpdateInfo& info, const PathString& path);

    // The new updater's command line: "--waitpid" pid "selfupdate" old path,
    // "--run" when asked for, "--basedir" DIR when given, then the command
    // word and its arguments.
    static ArgumentList hand_over_arguments(const PathString& new_updater, const HandOver& from);

  private:
    Controller& controller_;
    ObjectDownloader& objects_;
};

}  // namespace orn::Updater
