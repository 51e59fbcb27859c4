// What every concern of a run shares about one installation: its base
// folder, its configuration and source tag, the one tree its files are
// reached through and its database. One owner (the engine) holds it; the
// concerns keep a reference to it, or to the one piece they need. Main
// thread only.
#pragma once

#include <string>
#include <utility>

#include "config/install_config.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "install/base_tree.h"
#include "platform/path.h"

namespace orn::Updater {

struct Installation {
    explicit Installation(Controller& controller, PathString base = {})
        : base_dir(std::move(base)), db(controller) {}
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Chosen after the concerns are built, and chosen again by tests; the
    // tree follows it.
    PathString base_dir;
    InstallConfig config;
    // Config/autoupdate.tag (or retail.cfg) of the base folder; sent with
    // each catalogue request.
    std::string source_tag;
    BaseTree tree{base_dir};
    InstallDb db;
};

}  // namespace orn::Updater
