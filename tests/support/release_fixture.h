// Releases published with the real zyt_publish, served by real zyt_servers
// (in this process, recording requests, faults switchable per test), and one
// installation folder that the real ZYT_updater works on.
//
//   ReleaseFixture f(2);                        // two download servers
//   f.publish("1.0", {{"base/common/bin/game", "..."}, ...});
//   f.init_game({"base"}, "DE");                // init + modules + update_url
//   ProgramResult r = f.run({"update"});
//   EXPECT_EQ(f.game_files(), f.expected({"base"}, "DE"));
//
// Release files are keyed "module/part/relative/name". Every helper throws
// std::runtime_error (or fails the test) when a program cannot be run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/install_config.h"
#include "support/run_program.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"
#include "support/zipdb_writer.h"

namespace orn::test {

using ReleaseFiles = std::map<std::string, std::string>;
using Updater::InstallConfig;

// An Ed25519 key pair made with `zyt_publish keygen`.
struct SigningKey {
    PathString secret_file;
    std::string public_hex;
};
// Makes a key pair in `dir` under `name`; fails the test when keygen fails.
SigningKey make_signing_key(const TempDir& dir, const std::string& name);
// The key every fixture signs its catalogues with and every installation it
// sets up trusts (Config/trusted_keys.txt); made once per test run.
const SigningKey& fixture_key();

struct PublishOptions {
    PublishOptions(std::string exclusive = "[]", std::string branch = "release",
                   std::vector<std::string> extra = {})
        : exclusive_json(std::move(exclusive)),
          branch(std::move(branch)),
          extra_args(std::move(extra)) {}
    std::string exclusive_json;  // exclusive module groups, as JSON
    std::string branch;
    std::vector<std::string> extra_args;  // e.g. bulk limits
    PathString sign_key;                  // empty: fixture_key()
};

// What the server was asked for, by object id.
struct Fetched {
    std::vector<std::string> single;             // GETs of objects, in order
    std::vector<std::vector<std::string>> bulk;  // ids of each bulk request
    int catalogue_requests = 0;                  // catalogues, without their signatures
    // Every object id asked for, by GET or in bulk, with its count.
    std::map<std::string, int> all() const;
};

class ReleaseFixture {
  public:
    // The architecture of the updater under test ("x86_64" for a Windows
    // build run under Wine), and a part file of the other one.
    static std::string arch();
    static std::string other_arch_file();

    explicit ReleaseFixture(int servers = 1);

    // Publishes `files` as `version` into the first store and mirrors the
    // store to the others; every server is listed as a download server.
    // Fails the test when zyt_publish fails.
    void publish(const std::string& version, const ReleaseFiles& files,
                 const PublishOptions& options = {});

    // init LANG, then the modules (and branch) in autoupdate.cfg, the
    // first server's catalogue URL as update_url, and fixture_key() as the
    // installation's trusted key.
    void init_game(const std::vector<std::string>& modules, const std::string& lang = "EN",
                   const std::string& branch = "");
    ProgramResult run(const std::vector<std::string>& args, double timeout = 120);
    // The updater's argument vector and options, for runs in the background.
    std::vector<std::string> argv(const std::vector<std::string>& args) const;
    ProgramOptions options() const;

    // The files of the installation (relative name -> content), without the
    // updater's own state: autoupdate.*, the logs, Config/, _downloads/ and
    // the backup folders.
    std::map<std::string, std::string> game_files() const;
    // The files a release puts into an installation of `modules`: common,
    // then the arch part, then the language part, later ones winning.
    static std::map<std::string, std::string> expected(const ReleaseFiles& files,
                                                       const std::vector<std::string>& modules,
                                                       const std::string& lang);
    // Files below a folder of the installation ("_backup.000", "_downloads").
    std::map<std::string, std::string> files_below(const std::string& folder) const;
    // filename -> "module hash" of every installed row.
    std::map<std::string, std::string> installed_rows() const;
    InstallConfig config() const;
    std::string read_game(const std::string& rel) const { return dir.read("game/" + rel); }
    void write_game(const std::string& rel, const std::string& content) const {
        dir.write("game/" + rel, content);
    }
    bool game_has(const std::string& rel) const { return dir.exists("game/" + rel); }

    // Identity of a file: inode and modification time in nanoseconds.
    std::pair<ino_t, int64_t> identity(const std::string& rel) const;

    // What the servers were asked since the last forget_requests().
    Fetched fetched(int server = 0) const;
    void forget_requests();

    // The id of a published version's zipdb, from the first store's catalogue.
    std::string zipdb_id(const std::string& version, const std::string& branch = "release") const;
    // Serves `zipdb` as the published `version`'s zipdb from the first
    // server: stores it, points the catalogue's entry at it and signs the
    // catalogue again with fixture_key(), as a publisher with the key could.
    void replace_zipdb(const std::string& version, const Zipdb& zipdb,
                       const std::string& branch = "release");

    ServerFixture& server(int i = 0) { return *servers_[i]; }
    size_t server_count() const { return servers_.size(); }
    std::string catalogue_url() const { return servers_[0]->catalogue_base(); }
    const PathString& game() const { return game_; }

    TempDir dir;  // game/, releases and the temporary folder of the runs

  private:
    std::vector<std::unique_ptr<ServerFixture>> servers_;
    PathString game_;
};

// The object id of a content.
inline std::string id_of(const std::string& content) {
    return sha256_hex(content);
}

// A small game: a base module with every kind of part (and a file that the
// language part overrides, two files of one content, one file too large for
// bulk requests), a maps module of small files, and two exclusive texture
// modules "hd" and "sd" (publish with kExclusiveTextures).
ReleaseFiles sample_release();
inline constexpr const char* kExclusiveTextures = R"([["hd", "sd"]])";

}  // namespace orn::test
