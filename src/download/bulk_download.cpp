/*
 * Streams the rows of to_download from one server into the downloads folder and decides when the
 * next server gets a turn. Rows go from the select into the downloader, which packs them into
 * requests and passes each payload to the store; the store records files through the prepared
 * insert. All of this runs inside one transaction per server. Protocol and gzip errors become a
 * logged false, while other exceptions pass through.
 */
#include "download/bulk_download.h"

#include <vector>

#include "download/bulk_store.h"

namespace orn::Updater {

BulkDownload::BulkDownload(Controller& controller, HttpClient& http, const DownloadSources& sources,
                           InstallDb& db, DownloadsFolder& folder)
    : controller_(controller), http_(http), sources_(sources), db_(db), folder_(folder) {}

BulkLimits BulkDownload::limits() const {
    return sources_.bulk;
}

bool BulkDownload::bulk_download_from(const std::string& server) {
    SQLite3& db = db_.sql();
    SQLite3::Statement select(db, "SELECT * FROM to_download ORDER BY filesize ASC");
    SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
    SQLite3::Transaction transaction(db, true);

    // A named copy, because the downloader keeps only a reference to it: a temporary from limits()
    // would be gone before the first add_file.
    const BulkLimits bulk_limits = limits();
    BulkStore store(controller_, folder_, insert);
    BulkDownloader downloader(store, http_, bulk_limits, server);
    bool ok = true;
    try {
        std::string name, hash;
        int64_t size = 0;
        while (select.step()) {
            select.column_text(name).column_text(hash).column_int64(size);
            // Ordered by size: every later file is too big as well.
            if (!downloader.add_file(name, hash, static_cast<uint64_t>(size))) break;
        }
        // add_file sends a batch only when the next file would overflow it, so the last batch is
        // still pending here.
        downloader.finish();
    } catch (const BulkDownloader::Error& e) {
        controller_.log_error("Bulk download failed: %s", e.what());
        ok = false;
    }
    // The objects verified behind the stream count, after a failed request too.
    try {
        store.finish();
    } catch (const GzipError& e) {
        if (ok) controller_.log_error("Bulk download failed: %s", e.what());
        ok = false;
    }
    // Locals are destroyed in reverse order, so without this the select would still be open when
    // the transaction ends.
    select.finalize();
    return ok;
}

void BulkDownload::bulk_download() {
    controller_.log_info("Using bulk download.");
    const std::vector<std::string> servers = sources_.servers;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& server : servers) {
            // True also covers a server that left objects out, so those are not asked of the next
            // server.
            if (bulk_download_from(server)) return;
            folder_.prune();
        }
    }
}

}  // namespace orn::Updater
