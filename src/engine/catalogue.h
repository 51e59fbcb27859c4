// The version catalogue of a run: the catalogue servers, the fetch with
// failover, the parsed UpdateInfo and the download servers it names
// (shuffled, so that players spread over them). Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "config/install_config.h"
#include "config/update_info.h"
#include "controller/controller.h"
#include "net/http_client.h"
#include "platform/path.h"

namespace orn::Updater {

class Catalogue {
  public:
    // `config` and `source_tag` are the engine's, read at each fetch.
    Catalogue(Controller& controller, HttpClient& http, const InstallConfig& config,
              const std::string& source_tag);

    // Catalogue server base URLs, in the order they were added.
    std::vector<std::string>& servers() { return servers_; }
    // Appends the three built-in catalogue servers (a build setting).
    void add_default_servers();

    // Fetches the catalogue for `branch` into `file` from the first catalogue
    // server that answers (or from update_url alone), then reads it. A
    // runtime_error with the last status text when no server answered.
    UpdateInfo& fetch_update_info(const std::string& branch, const PathString& file);
    // One attempt against one server; false on a transport or HTTP failure.
    bool fetch_from(const std::string& base, const std::string& path, const PathString& file);
    // Reads a catalogue file and fills download_servers (shuffled).
    UpdateInfo& load_update_info(const PathString& file);

    UpdateInfo& update_info() { return update_info_; }
    std::vector<std::string>& download_servers() { return download_servers_; }

  private:
    Controller& controller_;
    HttpClient& http_;
    const InstallConfig& config_;
    const std::string& source_tag_;
    std::vector<std::string> servers_;
    UpdateInfo update_info_;
    std::vector<std::string> download_servers_;
};

}  // namespace orn::Updater
