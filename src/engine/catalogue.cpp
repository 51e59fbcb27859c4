#include <stdexcept>

#include "engine/engine.h"
#include "platform/streams.h"
#include "platform/system_info.h"

namespace orn::Updater {

UpdateInfo& Engine::fetch_update_info(const std::string& branch, const PathString& file) {
    const std::string path = catalogue_query(config_, source_tag_, branch);
    bool fetched = false;
    if (config_.update_url.empty()) {
        shuffle(catalogue_servers_, [this] { return controller_.next_random(); });
        for (const auto& server : catalogue_servers_) {
            if ((fetched = fetch_from(server, path, file))) break;
        }
    } else {
        fetched = fetch_from(config_.update_url, path, file);
    }
    if (!fetched) throw std::runtime_error(http_.status_text());
    return update_info_;
}

bool Engine::fetch_from(const std::string& base, const std::string& path, const PathString& file) {
    FileWriter sink(file, FileWriter::create);
    GunzipWriter gunzip(sink);
    int status = http_.request(base + path, gunzip, true, std::string());
    if (status != 200 && status != 0) return false;
    sink.close();
    load_update_info(file);
    return true;
}

UpdateInfo& Engine::load_update_info(const PathString& file) {
    JsonRoot root = parse_json(read_file_prefix(file, 65536));
    int errors = parse_update_info(root.get(), update_info_, architecture_name(), os_version());
    if (errors > 0) controller_.log_error("%d JSON errors in UpdateInfo", errors);
    download_servers_ = update_info_.download_urls;
    shuffle(download_servers_, [this] { return controller_.next_random(); });
    return update_info_;
}

}  // namespace orn::Updater
