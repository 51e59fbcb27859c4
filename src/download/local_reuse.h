// The local ways of filling the downloads folder before anything is
// fetched, in the order the download stage runs them: files already lying
// in the folder from an interrupted run, hard links to installed files with
// the wanted content, correct files taken out of the installation, and a
// second installation named as the local source. Each one stages what it
// can through the DownloadsFolder (download_target, then record_download or
// forget_download); the stage prunes to_download after each.
//
// The engine's implementation is LocalReuseSteps (local_reuse_steps.h); a
// stage without one skips these steps. Engine thread only.
#pragma once

#include <optional>

#include "platform/path.h"

namespace orn::Updater {

class LocalReuse {
  public:
    virtual ~LocalReuse() = default;
    virtual void adopt_download_folder() = 0;
    virtual void link_installed_copies() = 0;
    // Only when the caller allows taking files out of the installation.
    virtual void move_installed_copies() = 0;
    // The local source directory, when one is configured and usable.
    virtual std::optional<PathString> local_source() = 0;
    virtual void copy_from_local_source(const PathString& directory) = 0;
};

}  // namespace orn::Updater
