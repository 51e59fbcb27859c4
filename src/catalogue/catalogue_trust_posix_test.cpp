// Linux only: needs the Linux reference server.
// The catalogue fetch with a trust root: real servers on 127.0.0.1, the key
// in the installation's Config/trusted_keys.txt, signatures made here.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/catalogue_test_support.h"
#include "db/accepted_catalogues.h"
#include "db/install_db.h"
#include "support/scripted_controller.h"
#include "support/server_fixture.h"

namespace orn::Updater {
namespace {

using orn::test::ServerFixture;

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    Key() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string sign(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk);
        return hex(sig, sizeof sig);
    }
    static std::string hex(const unsigned char* data, size_t n) {
        std::string out(2 * n + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), data, n);
        out.pop_back();
        return out;
    }
};

std::string catalogue(const std::string& version, int serial) {
    return R"({"download_url": ["http://d/"], "branch": "release", "serial": )" +
           std::to_string(serial) + R"(, "expires": 4000000000, "versions2": [{"version": ")" +
           version + R"(", "timestamp": "t", "database_size": 1, "database_id": ")" +
           std::string(64, 'a') + R"("}]})";
}

class CatalogueTrust : public ::testing::Test {
  protected:
    CatalogueTrust() {
        for (auto& s : servers) s = std::make_unique<ServerFixture>();
        dir.write("game/Config/trusted_keys.txt", Key::hex(trusted.pk, sizeof trusted.pk) + "\n");
    }
    void serve(ServerFixture& s, const std::string& text, const Key& key) {
        s.put_catalogue("release", text);
        s.put_catalogue("release.sig", key.sign(text));
    }
    std::unique_ptr<test::CatalogueRun> catalogue_run() {
        auto e = std::make_unique<test::CatalogueRun>(ctl, dir / "game");
        for (auto& s : servers) e->catalogue.servers().push_back(s->catalogue_base());
        return e;
    }

    test::TempDir dir;
    test::ScriptedController ctl;
    Key trusted, other;
    std::unique_ptr<ServerFixture> servers[2];
};

TEST_F(CatalogueTrust, RefusedCatalogueFailsOverToTheHonestServer) {
    serve(*servers[0], catalogue("6.6", 9), other);
    serve(*servers[1], catalogue("1.0", 3), trusted);
    // Both orders of the shuffled servers end at the honest one. The servers
    // are shuffled, so runs go on until one has met the forger first (all of
    // 24 runs starting at the honest server: 1 in 16 million).
    const char* refused = "refused: not signed by a trusted key";
    for (int run = 0; run < 24 && (run < 8 || !ctl.logged(refused)); ++run) {
        auto e = catalogue_run();
        UpdateInfo& info = e->catalogue.fetch_update_info("", dir / "upd.tmp");
        ASSERT_EQ(info.versions.size(), 1u);
        EXPECT_EQ(info.versions[0].version, "1.0");
    }
    EXPECT_TRUE(ctl.logged(refused));
}

TEST_F(CatalogueTrust, SerialIsRecordedAtAcceptance) {
    serve(*servers[0], catalogue("1.0", 5), trusted);
    serve(*servers[1], catalogue("1.0", 5), trusted);
    auto e = catalogue_run();
    e->catalogue.fetch_update_info("", dir / "upd.tmp");
    // No installation yet: no database is made for the serial alone; it is
    // recorded when the database opens.
    EXPECT_FALSE(std::filesystem::exists(dir / "game/autoupdate.dat"));
    EXPECT_EQ(AcceptedCatalogues::highest_serial_in(dir / "game", "release"), 0u);
    e->open_db();
    EXPECT_EQ(AcceptedCatalogues::highest_serial(e->db.sql(), "release"), 5u);
    e->db.close();

    // With a database, a fetch alone raises the floor, as a launcher whose
    // offer is then declined does.
    serve(*servers[0], catalogue("3.0", 7), trusted);
    serve(*servers[1], catalogue("3.0", 7), trusted);
    catalogue_run()->catalogue.fetch_update_info("", dir / "upd.tmp");
    EXPECT_EQ(AcceptedCatalogues::highest_serial_in(dir / "game", "release"), 7u);

    // From then on an older catalogue is refused by every server.
    serve(*servers[0], catalogue("2.0", 6), trusted);
    serve(*servers[1], catalogue("2.0", 6), trusted);
    try {
        catalogue_run()->catalogue.fetch_update_info("", dir / "upd.tmp");
        ADD_FAILURE() << "an older catalogue was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("older than the accepted serial 7"), std::string::npos)
            << e.what();
    }
}

TEST_F(CatalogueTrust, SerialThatCannotBeRecordedIsLoggedAndTheCatalogueUsed) {
    serve(*servers[0], catalogue("1.0", 5), trusted);
    serve(*servers[1], catalogue("1.0", 5), trusted);
    auto e = catalogue_run();
    e->open_db();
    e->db.close();
    // Another connection holds the write lock: readable, not writable, as
    // for a launcher without the rights of its applying copy.
    SQLite3 other;
    other.open(dir / "game/autoupdate.dat");
    other.exec("BEGIN IMMEDIATE");
    UpdateInfo& info = e->catalogue.fetch_update_info("", dir / "upd.tmp");
    ASSERT_EQ(info.versions.size(), 1u);
    EXPECT_TRUE(ctl.logged("ERROR: Can't record the accepted catalogue serial 5 of release in " +
                           dir / "game/autoupdate.dat"))
        << ctl.log;
}

TEST_F(CatalogueTrust, WithoutKeysNothingIsFetchedOrRead) {
    std::remove((dir / "game/Config/trusted_keys.txt").c_str());
    serve(*servers[0], catalogue("1.0", 1), trusted);
    serve(*servers[1], catalogue("1.0", 1), trusted);
    dir.write("upd.tmp", catalogue("1.0", 1));
    dir.write("upd.tmp.sig", trusted.sign(catalogue("1.0", 1)));
    auto e = catalogue_run();
    const std::function<void()> uses[] = {
        [&] { e->catalogue.fetch_update_info("", dir / "upd.tmp"); },
        [&] { e->catalogue.load_update_info(dir / "upd.tmp"); },
    };
    for (const auto& use : uses) {
        try {
            use();
            ADD_FAILURE() << "a catalogue was used without a trusted key";
        } catch (const NoTrustedKey& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("-DZYT_TRUSTED_KEYS=<public key hex>"), std::string::npos) << text;
            EXPECT_NE(text.find("ZYT_updater init --key <public key hex>"), std::string::npos);
            EXPECT_NE(text.find(dir / "game/Config/trusted_keys.txt"), std::string::npos) << text;
        }
    }
    for (auto& s : servers) EXPECT_TRUE(s->requests().empty());
}

TEST_F(CatalogueTrust, WithoutKeysTheLogSaysSoOncePerRun) {
    std::remove((dir / "game/Config/trusted_keys.txt").c_str());
    servers[0]->put_catalogue("release", catalogue("1.0", 1));
    servers[1]->put_catalogue("release", catalogue("1.0", 1));
    auto e = catalogue_run();
    // Unsigned servers: the test allows what only a ZYT_ALLOW_UNSIGNED build
    // does on its own.
    e->catalogue.set_unsigned_policy(UnsignedCatalogues::accepted);
    e->catalogue.fetch_update_info("", dir / "upd.tmp");
    e->catalogue.fetch_update_info("", dir / "upd.tmp");
    const std::string needle = "catalogues are not verified";
    const size_t first = ctl.log.find(needle);
    ASSERT_NE(first, std::string::npos) << ctl.log;
    EXPECT_EQ(ctl.log.find(needle, first + 1), std::string::npos) << ctl.log;
    // No signature is even asked for.
    for (auto& s : servers)
        for (const auto& r : s->requests()) EXPECT_EQ(r.path.find(".sig"), std::string::npos);
}

TEST_F(CatalogueTrust, EndlessCatalogueIsCutAtTheCap) {
    // A body that never ends: far past the cap, then no more bytes and no end.
    for (auto& s : servers) {
        s->put_catalogue("release", catalogue("1.0", 1) + std::string(1 << 20, ' '));
        s->set_faults("stall 300000 /zyt/versions/");
    }
    auto e = catalogue_run();
    e->http.set_timeouts(5, 20);
    const auto start = std::chrono::steady_clock::now();
    try {
        e->catalogue.fetch_update_info("", dir / "upd.tmp");
        ADD_FAILURE() << "an endless catalogue was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 65536 bytes"), std::string::npos)
            << error.what();
    }
    // Stopped at the cap, not by the stall time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orn::Updater
