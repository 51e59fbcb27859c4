// A release made by the real zyt_publish, served by the real zyt_server, read
// back by the updater's own catalogue, download and manifest code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "db/sqlite3.h"
#include "engine/engine.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "platform/streams.h"
#include "support/run_program.h"
#include "support/scripted_controller.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

using orn::test::Program;
using orn::test::ProgramResult;
using orn::test::run_program;
using orn::test::sha256_hex;
using test::ScriptedController;
using test::TempDir;

// The real zyt_server on a free port; stopped with SIGTERM.
class ServerProcess {
  public:
    // Port 0 lets the system pick a free port, so the address has to be learned from what the
    // server prints. The constructor returns once that line has been read, and throws with the
    // output so far if it does not come within 20 seconds.
    explicit ServerProcess(const std::string& store)
        : program_({ZYT_SERVER_EXE, "--store", store, "--port", "0"}) {
        std::string seen;
        if (!program_.read_until("/\n", 20, &seen))
            throw std::runtime_error("zyt_server did not start: " + seen);
        size_t at = seen.find("http://");
        base_ = seen.substr(at, seen.find('\n', at) - at);
    }
    ~ServerProcess() { stop(); }
    ProgramResult stop() {
        // The destructor calls stop() again after an explicit stop. By then the process has been
        // waited for and its pid may belong to another one, so the second call sends no signal and
        // returns an empty result.
        if (stopped_) return {};
        stopped_ = true;
        kill(program_.pid(), SIGTERM);
        return program_.wait();
    }
    const std::string& base() const { return base_; }

  private:
    Program program_;
    std::string base_;
    bool stopped_ = false;
};

class PublishRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // Paths are module, part, then the name in the game. Several names overlap on purpose:
        // data/lang.txt has a neutral and an English version, data/readme.txt is in two modules,
        // and maps/one.map differs between extra and hd. The string for libzyt.so is split because
        // E is a hex digit and would otherwise be read as part of the \x7f escape.
        files = {
            {"base/common/bin/game", std::string(200000, 'g') + "end"},
            {"base/common/data/readme.txt", "hello"},
            {"base/common/data/lang.txt", "neutral"},
            {"base/arch_linux_x86_64/bin/libzyt.so",
             "\x7f"
             "ELF library"},
            {"base/arch_x86_64/bin/zyt.dll", "windows only"},
            {"base/lang_EN/data/lang.txt", "english"},
            {"extra/common/maps/one.map", "map one"},
            {"extra/common/data/readme.txt", "hello"},  // same content as in base
            {"hd/common/maps/one.map", "map one, detailed"},
            // Shorter than the two bytes that tell gzip from plain.
            {"base/common/data/empty.cfg", ""},
            {"base/common/data/one.flag", "1"},
        };
        for (const auto& [name, content] : files) dir.write("release/" + name, content);
        dir.write(
            "meta.json",
            R"({"version": "1.4.0", "launch": "bin/game", "exclusive_modules": [["extra", "hd"]]})");
        // Makes the store folder exist before the first publish, since the round-trip test starts
        // the server on it earlier than that.
        dir.write("store/.keep", "");
    }

    ProgramResult publish(const std::string& download_url) {
        return run_program({ZYT_PUBLISH_EXE, "--store", dir / "store", "--branch", "release",
                            "--release", dir / "release", "--metadata", dir / "meta.json",
                            "--download-url", download_url});
    }

    // Object content fetched through the updater's client, verified by hash.
    std::string fetch_object(HttpClient& http, const std::string& base, const std::string& id) {
        // Data runs from the HTTP client through gunzip and the hash into the file. The hash
        // therefore covers the unpacked content, and that is what an object's id is compared with,
        // however the object is stored.
        const PathString path = dir / ("obj-" + id);
        FileWriter file(path, FileWriter::create);
        Sha256Writer hash(file);
        GunzipWriter gunzip(hash);
        // Objects lie in folders named after the first two characters of their id: "ab12..." is
        // requested as "ab/ab12...".
        int status = http.request(base + id.substr(0, 2) + "/" + id, gunzip, false, "");
        EXPECT_EQ(status, 200) << http.status_text();
        // finish() has to come before the digest is read, so that the end of the unpacked data has
        // reached the hash. The file is closed before it is read back for the same reason.
        gunzip.finish();
        EXPECT_EQ(hash.hex_digest(), id);
        file.close();
        return test::read_file(path);
    }

    TempDir dir;
    std::map<std::string, std::string> files;
};

TEST_F(PublishRoundTrip, UpdaterReadsBackWhatThePublisherWrote) {
    // The server's port is only known once it runs; the store it serves is
    // read per request, so publishing afterwards is fine.
    ServerProcess server(dir / "store");
    const std::string objects = server.base() + "zyt/objects/";
    ProgramResult published = publish(objects);
    ASSERT_EQ(published.exit_code, 0) << published.output;

    ScriptedController ctl;
    Engine engine(ctl);
    HttpClient http(ctl);
    engine.config().update_url = server.base() + "zyt/versions/";
    // This store is published unsigned: the engine reads it as only a
    // ZYT_ALLOW_UNSIGNED build would.
    engine.catalogue().set_unsigned_policy(UnsignedCatalogues::accepted);
    // These two choose the parts of a module: arch_linux_x86_64 is taken and arch_x86_64 left out,
    // and lang_EN is added to the common part.
    engine.config().arch = "linux_x86_64";
    engine.config().lang = "EN";
    UpdateInfo& info = engine.catalogue().fetch_update_info("", dir / "upd.tmp");
    ASSERT_EQ(info.versions.size(), 1u);
    // A copy, so the entry stays valid whatever the engine does with its own list later.
    const VersionEntry entry = info.versions.back();
    EXPECT_EQ(entry.version, "1.4.0");
    // The address handed to the publisher on its command line has come back through the catalogue.
    ASSERT_EQ(engine.catalogue().download_sources().servers, std::vector<std::string>{objects});

    // The zipdb is an object like any other.
    const std::string zipdb = fetch_object(http, objects, entry.database_id);
    // fetch_object returns unpacked content, so database_size is checked against the unpacked size
    // of the zipdb and not the size sent.
    EXPECT_EQ(zipdb.size(), entry.database_size);
    // The file fetch_object has just written, under the name it gives each object; the engine
    // loads the zipdb from there.
    const PathString zipdb_path = dir / ("obj-" + entry.database_id);

    engine.set_base_dir(dir / "install");
    engine.load_zipdb(zipdb_path);
    EXPECT_EQ(engine.manifest().info().version, "1.4.0");
    EXPECT_EQ(engine.manifest().info().launch, "bin/game");
    // meta.json has no list of modules, so these names come from the top folders of the release.
    EXPECT_EQ(engine.manifest().info().modules, (std::vector<std::string>{"base", "extra", "hd"}));
    ASSERT_EQ(engine.manifest().info().exclusive_modules.size(), 1u);

    // Fill the target list for both modules and compare with the release.
    std::filesystem::create_directories(dir / "install");
    engine.open_db();
    // hd is left out because it excludes extra, so maps/one.map must come out as extra's "map
    // one".
    engine.config().modules = {"base", "extra"};
    // The test calls the fill step directly and so prepares its table itself. With filename as the
    // primary key a path can have one row at most, even where two parts supply it.
    engine.installation().db.sql().exec("DROP TABLE IF EXISTS target_files");
    engine.installation().db.sql().exec(
        "CREATE TEMP TABLE IF NOT EXISTS target_files( filename TEXT PRIMARY KEY NOT NULL, "
        "filesize INTEGER NOT NULL, filehash CHAR(96) NOT NULL, module TEXT)");
    engine.manifest().fill_all_target_files();
    std::map<std::string, std::pair<std::string, int64_t>> target;
    SQLite3::Statement rows(engine.installation().db.sql(),
                            "SELECT filename, filehash, filesize, module FROM target_files");
    while (rows.step()) {
        // The column calls take no index, so they must follow the order of the SELECT.
        // Initialisers in one declaration run from left to right, which puts the name before the
        // hash.
        std::string name = rows.column_text(), hash = rows.column_text();
        int64_t size = rows.column_int64();
        target[name] = {hash, size};
    }
    // Seven of the eleven release files remain: the DLL for the other architecture, the neutral
    // lang.txt, hd's map and the second readme.txt drop out.
    std::map<std::string, std::string> expected = {
        {"bin/game", files["base/common/bin/game"]},
        {"bin/libzyt.so", files["base/arch_linux_x86_64/bin/libzyt.so"]},
        {"data/lang.txt", files["base/lang_EN/data/lang.txt"]},  // the language part wins
        {"data/readme.txt", "hello"},
        {"maps/one.map", "map one"},
        {"data/empty.cfg", ""},
        {"data/one.flag", "1"},
    };
    // Equal sizes, together with the lookup of each expected name below, mean that the target list
    // has no extra entry.
    ASSERT_EQ(target.size(), expected.size());
    for (const auto& [name, content] : expected) {
        ASSERT_TRUE(target.count(name)) << name;
        EXPECT_EQ(target[name].first, sha256_hex(content)) << name;
        EXPECT_EQ(target[name].second, static_cast<int64_t>(content.size())) << name;
        EXPECT_EQ(fetch_object(http, objects, target[name].first), content) << name;
        if (content.size() < 2) {
            // Wrapped, so updaters that wait for two bytes before passing a
            // body on still receive it.
            const std::string& id = target[name].first;
            const std::string stored =
                test::read_file(dir / ("store/objects/" + id.substr(0, 2) + "/" + id));
            // 1f 8b are the two bytes that open a gzip stream. The stored file is read straight
            // from the store here, since fetch_object would have unpacked it.
            EXPECT_EQ(stored.substr(0, 2), "\x1f\x8b") << name;
        }
    }
    engine.close_zipdb();
    engine.close_db();
}

// Publishes the same release twice and compares everything below store/objects. A new inode would
// show a file replaced by another, a new time one written in place. The folders are compared as
// well, so even a temporary file made and removed in one of them would show in its time.
TEST_F(PublishRoundTrip, RepublishingWritesNoObjectTwice) {
    ASSERT_EQ(publish("http://127.0.0.1:1/zyt/objects/").exit_code, 0);
    std::map<std::string, std::pair<ino_t, int64_t>> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "store/objects")) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The
        // LL suffix keeps the product in 64 bits.
        before[e.path()] = {st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL};
    }
    ASSERT_EQ(publish("http://127.0.0.1:1/zyt/objects/").exit_code, 0);
    size_t count = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "store/objects")) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        // Checked before the lookups below, because operator[] would add an empty entry for an
        // unknown path and so change before.size().
        ASSERT_TRUE(before.count(e.path())) << e.path();
        EXPECT_EQ(before[e.path()].first, st.st_ino) << e.path();
        EXPECT_EQ(before[e.path()].second, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL);
        ++count;
    }
    // Every path seen now was there before, so equal counts mean that none has disappeared either.
    EXPECT_EQ(count, before.size());
}

}  // namespace
}  // namespace orn::Updater
