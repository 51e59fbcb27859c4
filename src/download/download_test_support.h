// The download classes on a real installation in a temporary folder, with
// its database open and real zyt_servers on 127.0.0.1 as download servers.
// One set of them, wired as the engine wires its own, and nothing above
// this layer. Header-only; for the download tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/download_sources.h"
#include "db/install_db.h"
#include "db/schema.h"
#include "download/bulk_download.h"
#include "download/downloader.h"
#include "download/downloads_folder.h"
#include "download/object_downloader.h"
#include "install/base_tree.h"
#include "install/directories.h"
#include "install/file_verifier.h"
#include "install/installation.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "platform/platform_setup.h"
#include "support/bytes.h"
#include "support/scripted_controller.h"
#if defined(ZYT_POSIX)  // the Linux reference server
#include "support/server_fixture.h"
#else
#include "support/install_state.h"  // sha256_hex
#endif
#include "support/temp_dir.h"

namespace orn::Updater::test {

#if defined(ZYT_POSIX)
using orn::test::gzip;
using orn::test::ServerFixture;
using orn::test::sha256_hex;
#endif

using orn::test::noise;

class DownloadFixture : public ::testing::Test {
  public:
    explicit DownloadFixture(int server_count = 2) {
        controller.set_debug_logging(true);
        install_db.open(base_dir, [this](SQLite3& sql) { folder.register_functions(sql); });
        Schema::recreate_to_install(db());
#if defined(ZYT_POSIX)
        for (int i = 0; i < server_count; ++i) {
            servers.push_back(std::make_unique<ServerFixture>());
            sources.servers.push_back(servers.back()->download_base());
        }
#else
        // Windows builds have no reference server: only server-free fixtures.
        if (server_count != 0) ADD_FAILURE() << "no download servers on this platform";
#endif
    }

    // A row of to_install; returns the content's hash.
    std::string want(const std::string& name, const std::string& content) {
        const std::string hash = sha256_hex(content);
        SQLite3::Statement insert(db(),
                                  "INSERT OR REPLACE INTO to_install(filename, filesize, filehash, "
                                  "module) VALUES (?, ?, ?, 'm')");
        insert.bind_text(name).bind_int64(static_cast<int64_t>(content.size())).bind_text(hash);
        insert.step();
        return hash;
    }

#if defined(ZYT_POSIX)
    // Stores `content` as an object on every server.
    void publish(const std::string& content, bool compress = false) {
        for (auto& s : servers) s->put_object(content, compress);
    }

#endif

    // Fills to_download as planning would, without the reuse steps.
    void plan() {
        folder.plan();
    }

    PathString staged_path(const std::string& name) const {
        return base / (std::string(DownloadsFolder::kFolderName) + "/" + name);
    }
    std::string staged(const std::string& name) const {
        return orn::test::read_file(staged_path(name));
    }
    bool is_staged(const std::string& name) const {
        return base.exists(std::string(DownloadsFolder::kFolderName) + "/" + name);
    }

    int64_t count(const std::string& sql) {
        SQLite3::Statement select(db(), sql);
        return select.step() ? select.column_int64() : -1;
    }
    bool recorded(const std::string& name) {
        SQLite3::Statement select(db(),
                                  "SELECT 1 FROM downloaded WHERE filename = ? AND filetime IS "
                                  "NOT NULL");
        select.bind_text(name);
        return select.step();
    }
    // The row of `name` gives the size and time its staged file has.
    bool recorded_as_staged(const std::string& name) {
        SQLite3::Statement select(db(),
                                  "SELECT filesize, filetime FROM downloaded WHERE filename = ?");
        select.bind_text(name);
        uint64_t size = 0, time = 0;
        if (!select.step() || !get_file_info(staged_path(name), &size, &time)) return false;
        const int64_t row_size = select.column_int64();
        const int64_t row_time = select.column_int64();
        return row_size == static_cast<int64_t>(size) && row_time == static_cast<int64_t>(time);
    }
    int64_t pending() {
        return count("SELECT COUNT() FROM to_download");
    }

#if defined(ZYT_POSIX)
    // Requests of one server with the given method ("GET" or "POST").
    std::vector<Server::RequestRecord> requests(int server, const std::string& method) {
        std::vector<Server::RequestRecord> out;
        for (auto& r : servers[server]->requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
    size_t gets(int server) {
        return requests(server, "GET").size();
    }
    size_t posts(int server) {
        return requests(server, "POST").size();
    }

#endif

    BulkLimits& limits() {
        return sources.bulk;
    }
    SQLite3& db() {
        return install_db.sql();
    }

    orn::test::TempDir base;
    ScriptedController controller;
    Installation inst{controller, base.path()};
    const PathString& base_dir = inst.base_dir;
    BaseTree& base_tree = inst.tree;
    InstallDb& install_db = inst.db;
    HttpClient http{controller};
    DownloadSources sources;
    Directories dirs{controller, base_tree, install_db};
    FileVerifier verifier{controller, base_tree};
#if defined(ZYT_POSIX)
    std::vector<std::unique_ptr<ServerFixture>> servers;
#endif
    DownloadsFolder folder{controller, inst, dirs, verifier};
    ObjectDownloader objects{controller, http, sources, install_db, folder};
    BulkDownload bulk{controller, http, sources, install_db, folder};
    Downloader stage{controller, install_db, folder, bulk, objects};
};

}  // namespace orn::Updater::test
