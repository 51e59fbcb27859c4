// Shared by the planner and installer tests: an installation fixture with a
// zipdb to load, and a download stage that really stages the planned files
// from a table of contents, through the downloads folder's own bookkeeping,
// so that planning and installing can be tested without a server.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/schema.h"
#include "download/download_stage.h"
#include "support/installed_fixture.h"
#include "support/zipdb_writer.h"

namespace orn::Updater::test {

class StagingStage : public DownloadStage {
  public:
    explicit StagingStage(Engine& engine) : engine_(engine) {}

    // Makes `content` available to every planned file with its hash.
    void offer(const std::string& content) { contents_[sha256_hex(content)] = content; }

    // Makes the table of staged files, as the real planning does.
    void prepare_download(bool allow_move) override {
        prepared.push_back(allow_move);
        if (fail_prepare) throw std::runtime_error("planning failed");
        Schema::create_downloaded(engine_.installation().db.sql());
    }
    // Stages every file of to_install not already staged, in table order;
    // with `fail_after` set, throws once that many have been staged.
    void download_files(const std::string& label) override {
        labels.push_back(label);
        SQLite3& db = engine_.installation().db.sql();
        SQLite3::Statement select(db,
                                  "SELECT filename, filehash FROM to_install WHERE filename NOT "
                                  "IN (SELECT filename FROM downloaded)");
        SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
        std::string name, hash;
        while (select.step()) {
            select.column_text(name).column_text(hash);
            if (fail_after >= 0 && static_cast<int>(staged.size()) == fail_after)
                throw std::runtime_error("connection lost");
            const auto it = contents_.find(hash);
            if (it == contents_.end()) throw std::runtime_error("no content for " + name);
            orn::test::write_file(engine_.downloads().download_target(name), it->second);
            engine_.downloads().record_download(insert, name, hash);
            staged.push_back(name);
        }
    }

    std::vector<bool> prepared;       // allow_move of each prepare_download
    std::vector<std::string> labels;  // of each download_files
    std::vector<std::string> staged;  // every file staged, in order
    bool fail_prepare = false;
    int fail_after = -1;

  private:
    Engine& engine_;
    std::map<std::string, std::string> contents_;
};

// An installation with a zipdb written on demand; the stage knows the
// content of every file the zipdb lists through `add`.
class InstallFixture : public InstalledFixture {
  protected:
    InstallFixture() { zipdb.version = "2.0"; }

    // Lists `name` in `module`'s common part and offers its content.
    void add(const std::string& module, const std::string& name, const std::string& content) {
        zipdb.module(module).part("common").add_content(name, content);
        stage.offer(content);
    }
    void load() {
        zipdb.write(base / "target.zipdb");
        engine.load_zipdb(base / "target.zipdb");
    }
    // The hash recorded for `name`; "" without a row.
    std::string row_hash(const std::string& name) {
        SQLite3::Statement select(engine.installation().db.sql(),
                                  "SELECT filehash FROM installed WHERE filename = ?");
        select.bind_text(name);
        return select.step() ? select.column_text() : std::string();
    }

    orn::test::Zipdb zipdb;
    StagingStage stage{engine};
};

}  // namespace orn::Updater::test
