#include "download/object_downloader.h"

#include <utility>
#include <vector>

#include "platform/path.h"

namespace orn::Updater {

void ObjectUnpacker::Limit::write(const void* data, uint64_t n) {
    if (n > size_ - seen_) throw TooLarge("Object is larger than expected");
    seen_ += n;
    next_.write(data, n);
}

ObjectUnpacker::ObjectUnpacker(const PathString& path, std::string hash, uint64_t size)
    : file_(path, FileWriter::create),
      hasher_(file_),
      limit_(hasher_, size),
      gunzip_(limit_),
      hash_(std::move(hash)),
      size_(size) {}

void ObjectUnpacker::write(const void* data, uint64_t n) {
    // Once too large, the rest is not even inflated.
    if (too_large_) return;
    try {
        gunzip_.write(data, n);
    } catch (const TooLarge&) {
        too_large_ = true;
        throw;
    }
}

bool ObjectUnpacker::finish() {
    if (too_large_) return false;
    try {
        // A plain body under two bytes is still held by the gunzip stage.
        gunzip_.finish();
    } catch (const TooLarge&) {
        too_large_ = true;
        return false;
    }
    if (file_.size() != size_ || hasher_.hex_digest() != hash_) return false;
    file_.close();
    return true;
}

ObjectDownloader::ObjectDownloader(Controller& controller, HttpClient& http, Catalogue& catalogue,
                                   InstallDb& db, DownloadsFolder& folder)
    : controller_(controller), http_(http), catalogue_(catalogue), db_(db), folder_(folder) {}

bool ObjectDownloader::download_object(const std::string& server, const std::string& hash,
                                       const PathString& path, uint64_t size) {
    if (!is_object_id(hash)) {
        controller_.log_error("Can't download %s: not an object id", printable(hash).c_str());
        return false;
    }
    const std::string url = server + hash.substr(0, 2) + "/" + hash;
    ObjectUnpacker unpacker(path, hash, size);
    int status = 0;
    try {
        status = http_.request(url, unpacker, false, "");
    } catch (const ObjectUnpacker::TooLarge& e) {
        controller_.log_error("Can't download %s: %s", hash.c_str(), e.what());
        return false;
    }
    if (status != 200 && status != 0) return false;
    if (!unpacker.finish()) {
        controller_.log_debug("bad file %s", hash.c_str());
        return false;
    }
    return true;
}

void ObjectDownloader::download_from_any_server(const std::string& hash, const PathString& path,
                                                uint64_t size) {
    if (!is_object_id(hash)) throw std::runtime_error("Invalid object id " + printable(hash));
    const std::vector<std::string>& servers = catalogue_.download_servers();
    if (servers.empty()) throw std::runtime_error(http_.status_text());
    for (const std::string& server : servers) {
        if (download_object(server, hash, path, size)) return;
    }
    throw std::runtime_error(
        "Servers are unable to complete your request. Please, try again later.");
}

void ObjectDownloader::normal_download() {
    SQLite3& db = db_.sql();
    SQLite3::Statement select(db, "SELECT * FROM to_download ORDER BY filesize ASC");
    SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
    SQLite3::Transaction transaction(db, true);
    controller_.log_info("Using normal download.");

    const std::vector<std::string>& servers = catalogue_.download_servers();
    size_t start = 0;
    int allowance = 2;
    std::string name, hash;
    int64_t size = 0;
    while (select.step()) {
        select.column_text(name).column_text(hash).column_int64(size);
        const PathString path = folder_.download_target(name);
        bool done = false;
        try {
            for (size_t k = start; k < servers.size() && !done; ++k) {
                if (download_object(servers[k], hash, path, static_cast<uint64_t>(size))) {
                    done = true;
                    start = k;
                }
            }
        } catch (...) {
            // No file is left behind, so the folder must not count one.
            folder_.forget_download(name);
            throw;
        }
        if (done) {
            folder_.record_download(insert, name, hash);
            continue;
        }
        folder_.forget_download(name);
        if (--allowance <= 0) throw std::runtime_error("Server overload.");
        start = 0;
    }
    select.finalize();
    transaction.commit();
}

}  // namespace orn::Updater
