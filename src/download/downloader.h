// The download stage: planning in the downloads folder, the local reuse
// steps, bulk requests, single objects, and the final proof that every file
// of to_install is staged. See download_stage.h for the contract.
//
// Holds references to the engine's concerns, which must outlive it. Engine
// thread only.
#pragma once

#include <string>

#include "controller/controller.h"
#include "db/install_db.h"
#include "download/bulk_download.h"
#include "download/download_stage.h"
#include "download/downloads_folder.h"
#include "download/local_reuse.h"
#include "download/object_downloader.h"
#include "download/space_check.h"

namespace orn::Updater {

class Downloader : public DownloadStage {
  public:
    // `reuse`: the local reuse steps, not owned; none skips them.
    Downloader(Controller& controller, InstallDb& db, DownloadsFolder& folder, BulkDownload& bulk,
               ObjectDownloader& objects, LocalReuse* reuse = nullptr);

    // Replaces the local reuse steps. A seam for tests that run the stage
    // with and without them on one fixture.
    void set_local_reuse(LocalReuse* reuse) { reuse_ = reuse; }
    // Replaces what reports the free space. A seam for tests of a full disk.
    void set_free_space_probe(FreeSpaceProbe& probe) { space_.set_probe(probe); }
    // Planning, then the free-space check (space_check.h) on what is still
    // to stage, then the reuse steps: a disk too small refuses the run
    // before anything is moved or fetched.

    void prepare_download(bool allow_move) override;
    // The reuse steps in their fixed order, to_download pruned after each.
    void find_downloaded(bool allow_move);
    void download_files(const std::string& label) override;
    // The bytes of the files downloaded since the engine was made.
    uint64_t bytes_fetched() const { return bytes_fetched_; }

  private:
    Controller& controller_;
    InstallDb& db_;
    DownloadsFolder& folder_;
    BulkDownload& bulk_;
    ObjectDownloader& objects_;
    LocalReuse* reuse_;
    SpaceCheck space_{SystemFreeSpace::instance()};
    uint64_t bytes_fetched_ = 0;
};

}  // namespace orn::Updater
