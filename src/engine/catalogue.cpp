/*
 * Fetches the version catalogue from the first server that answers, unpacks it into a local file
 * and parses it into update_info_. The download servers it names are then copied and shuffled for
 * the rest of the run. Loading is a step of its own, so a catalogue file already on disk can be
 * read without a request.
 */
#include "engine/catalogue.h"

#include <stdexcept>

#include "build_config.h"
#include "config/json.h"
#include "platform/streams.h"
#include "platform/system_info.h"

namespace orn::Updater {

Catalogue::Catalogue(Controller& controller, HttpClient& http, const InstallConfig& config,
                     const std::string& source_tag)
    : controller_(controller), http_(http), config_(config), source_tag_(source_tag) {}

void Catalogue::add_default_servers() {
    std::string list = ZYT_CATALOGUE_SERVERS;
    size_t start = 0;
    // Splits on ';' and skips empty pieces, so "a;;b;" gives "a" and "b". When no separator is
    // left, end becomes the list's size and start moves past it, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) servers_.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

UpdateInfo& Catalogue::fetch_update_info(const std::string& branch, const PathString& file) {
    const std::string path = catalogue_query(config_, source_tag_, branch);
    bool fetched = false;
    if (config_.update_url.empty()) {
        // Reorders servers_ itself, so a later fetch starts from this order before shuffling
        // again.
        shuffle(servers_, [this] { return controller_.next_random(); });
        for (const auto& server : servers_) {
            if ((fetched = fetch_from(server, path, file))) break;
        }
    } else {
        fetched = fetch_from(config_.update_url, path, file);
    }
    // The text belongs to the client's latest request, so after a failover it describes the last
    // server tried.
    if (!fetched) throw std::runtime_error(http_.status_text());
    return update_info_;
}

bool Catalogue::fetch_from(const std::string& base, const std::string& path,
                           const PathString& file) {
    FileWriter sink(file, FileWriter::create);
    // The response passes through the unzipper into the file, so the file holds plain JSON.
    GunzipWriter gunzip(sink);
    int status = http_.request(base + path, gunzip, true, std::string());
    if (status != 200 && status != 0) return false;
    // The order matters: finish() ends the unzip stream while its sink is still open, and the file
    // is closed before it is read back.
    gunzip.finish();
    sink.close();
    load_update_info(file);
    return true;
}

UpdateInfo& Catalogue::load_update_info(const PathString& file) {
    JsonRoot root = parse_json(read_file_prefix(file, 65536));
    const std::string arch = architecture_name();
    UpdateInfoParse parsed = parse_update_info(root.get(), update_info_, arch, os_version());
    // JSON errors are logged and loading goes on with what was parsed.
    if (parsed.json_errors > 0)
        controller_.log_error("%d JSON errors in UpdateInfo", parsed.json_errors);
    if (parsed.updater_ignored) {
        controller_.log_error("Updater entry for %s ignored: its object id is not 64 hex digits",
                              arch.c_str());
    }
    // Shuffling a copy leaves the order in update_info_ as the catalogue gave it.
    download_servers_ = update_info_.download_urls;
    shuffle(download_servers_, [this] { return controller_.next_random(); });
    return update_info_;
}

}  // namespace orn::Updater
