// The bulk strategy of the download stage: everything in to_download that
// the catalogue allows in bulk, smallest first, asked of each download
// server in turn (two rounds), with to_download pruned between servers so
// the next one is asked only for what is still missing. What bulk does not
// deliver is left for the single-object download.
//
// Engine thread only. Holds references to the engine's concerns, which must
// outlive it.
#pragma once

#include <string>

#include "catalogue/download_sources.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "download/bulk_downloader.h"
#include "download/downloads_folder.h"
#include "net/http_client.h"

namespace orn::Updater {

class BulkDownload {
  public:
    // The servers and limits are read from `sources` at each call.
    BulkDownload(Controller& controller, HttpClient& http, const DownloadSources& sources,
                 InstallDb& db, DownloadsFolder& folder);

    // Returns once a server handled the whole list, or after two rounds
    // over the servers. FileError, UserCancelled and SQLite3::Error
    // propagate; the rows recorded so far stay committed.
    void bulk_download();
    // One server: true when every request succeeded (objects it left out
    // do not count as failures); a failed request is logged "Bulk download
    // failed: %s" and gives false.
    bool bulk_download_from(const std::string& server);

    BulkLimits limits() const;

  private:
    Controller& controller_;
    HttpClient& http_;
    const DownloadSources& sources_;
    InstallDb& db_;
    DownloadsFolder& folder_;
};

}  // namespace orn::Updater
