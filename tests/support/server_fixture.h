// A real zyt_server, started in this process on 127.0.0.1 with a free port,
// serving a store in a temporary folder that the fixture fills. Binaries
// that use it link zyt_server_lib.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/server.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace orn::test {

class ServerFixture {
  public:
    // Starts at once, recording requests; runtime_error when it cannot.
    explicit ServerFixture(Server::ServerOptions options = {});
    ~ServerFixture();

    // Stores `content` as an object (gzip-compressed when `compress`) and
    // returns its id.
    std::string put_object(const std::string& content, bool compress = false);
    // Stores the raw bytes under `id` as they are, whatever they hold.
    void put_raw_object(const std::string& id, const std::string& bytes);
    void put_catalogue(const std::string& branch, const std::string& json);

    // "http://127.0.0.1:PORT/"
    std::string base_url() const { return server_->base_url(); }
    std::string catalogue_base() const { return base_url() + "zyt/versions/"; }
    std::string download_base() const { return base_url() + "zyt/objects/"; }
    std::string object_url(const std::string& id) const;

    // Replaces the faults (rules as in faults.h, one per line).
    void set_faults(const std::string& rules);
    std::vector<Server::RequestRecord> requests() const { return server_->requests(); }
    Server::UpdateServer& server() { return *server_; }
    const TempDir& store() const { return store_; }

  private:
    TempDir store_;
    std::unique_ptr<Server::UpdateServer> server_;
};

}  // namespace orn::test
