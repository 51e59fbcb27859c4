// A Catalogue with what the engine hands it: the installation's
// configuration, base directory and database, and an HTTP client. open_db
// opens the database as the engine does, recording the accepted serial.
// Header-only; for the catalogue tests.
#pragma once

#include <string>
#include <utility>

#include "catalogue/catalogue.h"
#include "config/install_config.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "net/http_client.h"
#include "platform/path.h"

namespace orn::Updater::test {

struct CatalogueRun {
    explicit CatalogueRun(Controller& controller, PathString base = {})
        : base_dir(std::move(base)),
          http(controller),
          db(controller),
          catalogue(controller, http, config, source_tag, base_dir, db) {}

    void open_db() {
        db.open(base_dir, [this](SQLite3& sql) { catalogue.record_accepted(sql); });
    }

    PathString base_dir;
    InstallConfig config;
    std::string source_tag;
    HttpClient http;
    InstallDb db;
    Catalogue catalogue;
};

}  // namespace orn::Updater::test
