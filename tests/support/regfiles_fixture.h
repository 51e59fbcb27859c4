// For end-to-end tests of the real ZYT_updater on a registered installation:
// "game" in a temporary folder holds the files of version 1.0's module "core"
// (bin/game, data/a/x.dat, data/a/b/y.dat) and of "hd" (hd/tex.dat), as a
// full installer would leave them, and v1.zipdb describes them. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/install_config.h"
#include "platform/path.h"
#include "support/install_state.h"
#include "support/updater_run.h"
#include "support/zipdb_writer.h"

namespace orn::test {

class RegfilesFixture : public ::testing::Test {
  protected:
    // Each file of the zipdb with the content its entry was made from.
    static const std::vector<std::pair<std::string, std::string>>& contents() {
        static const std::vector<std::pair<std::string, std::string>> kContent = {
            {"bin/game", "game binary"},
            {"data/a/x.dat", "x data"},
            {"data/a/b/y.dat", "y data"},
            {"hd/tex.dat", "textures"}};
        return kContent;
    }

    RegfilesFixture() : game(dir / "game") {
        dir.write("game/.keep", "");
        zipdb.version = "1.0";
        zipdb.launch = "bin/game";
        for (const auto& [file, content] : contents()) {
            zipdb.module(file.starts_with("hd/") ? "hd" : "core")
                .part("common")
                .add_content(file, content);
            dir.write("game/" + file, content);
        }
        zipdb.write(dir / "v1.zipdb");
    }

    ProgramResult run(const std::vector<std::string>& args) { return run_updater(dir, args, game); }

    Updater::InstallConfig config() const {
        return Updater::test::read_install_config(dir / "game/autoupdate.cfg");
    }

    // "filename module time|NULL" of every installed row, by filename.
    std::vector<std::string> rows() const {
        return Updater::test::installed_rows(dir / "game/autoupdate.dat");
    }

    TempDir dir;
    std::string game;
    Zipdb zipdb;
};

}  // namespace orn::test
