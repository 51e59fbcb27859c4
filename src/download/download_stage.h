// The download stage of an update, an install or a repair: after planning,
// every file of to_install lies verified in the downloads folder, obtained
// the cheapest way first (files already staged, local reuse, bulk requests,
// then single objects). Nothing in the installation is touched here.
// Engine thread only.
#pragma once

#include <string>

namespace orn::Updater {

class DownloadStage {
  public:
    virtual ~DownloadStage() = default;

    // Planning: the downloads folder and its `downloaded` table are brought
    // in line with to_install (stale and damaged staged files deleted),
    // to_download is filled, and the local reuse steps run (`allow_move`:
    // correct files may also be taken out of the installation). UserCancelled
    // or SQLite3::Error on a cancel; the installation is untouched.
    virtual void prepare_download(bool allow_move) = 0;

    // Fetches what is still missing ("Downloading " + label + "..."), bulk
    // first, then single objects, and proves that nothing is missing:
    // std::runtime_error "Failed to download N files: " naming the first
    // files and each server's reason otherwise. Every staged file stays recorded when it throws.
    virtual void download_files(const std::string& label) = 0;
};

}  // namespace orn::Updater
