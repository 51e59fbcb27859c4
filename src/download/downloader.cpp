/*
 * Drives the download stage over its helpers, which hand work to each other through the
 * to_download table. prepare_download has the folder fill that table, checks the free space and
 * lets the local reuse steps stage what they can; download_files fetches the rest and drops the
 * table. A call of download_files therefore needs a prepare_download before it.
 */
#include "download/downloader.h"

#include <optional>

#include "db/schema.h"

namespace orn::Updater {

Downloader::Downloader(Controller& controller, InstallDb& db, DownloadsFolder& folder,
                       BulkDownload& bulk, ObjectDownloader& objects, LocalReuse* reuse)
    : controller_(controller),
      db_(db),
      folder_(folder),
      bulk_(bulk),
      objects_(objects),
      reuse_(reuse) {}

void Downloader::prepare_download(bool allow_move) {
    folder_.plan();
    int64_t bytes = 0;
    {
        SQLite3::Statement sum(db_.sql(), "SELECT SUM(filesize) FROM to_download");
        if (sum.step()) sum.column_int64(bytes);
    }
    // The installation's folder, as the player knows it.
    PathString base = parent_path(folder_.downloads_dir());
    // Cuts one trailing separator, so "/games/x/" becomes "/games/x"; a lone "/" is kept.
    if (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    space_.require(base, static_cast<uint64_t>(bytes));
    find_downloaded(allow_move);
}

void Downloader::find_downloaded(bool allow_move) {
    controller_.begin_task("Searching for already downloaded files...", true, 0, false);
    if (!reuse_) return;
    // Pruning between the steps keeps a file staged by one step from being handled again by the
    // next.
    reuse_->adopt_download_folder();
    folder_.prune();
    reuse_->link_installed_copies();
    folder_.prune();
    if (allow_move) {
        reuse_->move_installed_copies();
        folder_.prune();
    }
    if (const std::optional<PathString> source = reuse_->local_source()) {
        reuse_->copy_from_local_source(*source);
    }
    folder_.prune();
}

void Downloader::download_files(const std::string& label) {
    SQLite3& db = db_.sql();
    folder_.prune();
    int64_t files = 0, bytes = 0;
    {
        // SUM() over no rows is NULL, which is logged as 0 bytes when everything is already
        // staged.
        SQLite3::Statement sum(db, "SELECT COUNT(), SUM(filesize) FROM to_download");
        if (sum.step()) sum.column_int64(files).column_int64(bytes);
    }
    controller_.log_info("To download: %lld bytes in %lld files", static_cast<long long>(bytes),
                         static_cast<long long>(files));
    controller_.begin_task("Downloading " + label + "...", true, static_cast<uint64_t>(bytes),
                           true);
    bulk_.bulk_download();
    // Takes out what came in bulk, so that single requests are made only for the remainder.
    folder_.prune();
    objects_.normal_download();
    bytes_fetched_ += static_cast<uint64_t>(bytes);
    // Dropped before the check, so the table is gone even when check_complete() throws; the check
    // reads to_install and downloaded instead.
    Schema::drop_to_download(db);
    folder_.check_complete();
}

}  // namespace orn::Updater
