// The trust root as a player meets it, with the real ZYT_updater, zyt_publish
// and zyt_server: a default build fetches nothing without a trusted key,
// "init --key" sets one up, a declined offer still raises the rollback
// floor, and server text never reaches the terminal raw.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base", "maps"};

// The configuration the fixtures write after init: modules and the server,
// and no key file.
void configure(ReleaseFixture& f) {
    InstallConfig c = f.config();
    c.modules = kModules;
    c.update_url = f.catalogue_url();
    f.write_game("autoupdate.cfg", Updater::config_to_json(c));
}

TEST(E2eTrust, InitKeySetsUpASignedInstallation) {
    ReleaseFixture f;
    const SigningKey studio = make_signing_key(f.dir, "studio.key");
    PublishOptions signed_by_studio;
    signed_by_studio.sign_key = studio.secret_file;
    f.publish("1.0", sample_release(), signed_by_studio);

    ProgramResult r = f.run({"init", "DE", "--key", studio.public_hex});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.read_game("Config/trusted_keys.txt"), studio.public_hex + "\n");
    EXPECT_EQ(f.config().lang, "DE");
    configure(f);

    r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(sample_release(), kModules, "DE"));
}

TEST(E2eTrust, InitRefusesAMalformedKeyAndWritesNothing) {
    ReleaseFixture f;
    const std::string good = fixture_key().public_hex;
    for (const std::string& bad : {good.substr(1), good + "00", "g" + good.substr(1)}) {
        SCOPED_TRACE(bad);
        ProgramResult r = f.run({"init", "--key", good, "--key", bad});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("Invalid trusted key \"" + bad + "\""), std::string::npos)
            << r.output;
        EXPECT_FALSE(f.game_has("Config/trusted_keys.txt"));
        EXPECT_FALSE(f.game_has("autoupdate.cfg"));
    }
}

// No key anywhere: every command that would reach a catalogue stops before
// its first request, and says how to add a key. The store is unsigned too.
TEST(E2eTrust, WithoutAKeyNothingIsFetched) {
    ReleaseFixture f;
    f.publish("1.0", sample_release());
    std::filesystem::remove(f.server().store() / "versions/release.sig");
    ASSERT_EQ(f.run({"init"}).exit_code, 0);
    configure(f);
    const std::vector<std::vector<std::string>> commands = {
        {"update"}, {"update", "1.0"}, {"install", "maps"}, {"repair"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        f.server().server().clear_requests();
        ProgramResult r = f.run(command);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("No trusted key"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("-DZYT_TRUSTED_KEYS=<public key hex>"), std::string::npos);
        EXPECT_NE(r.output.find("ZYT_updater init --key <public key hex>"), std::string::npos);
        EXPECT_NE(r.output.find(f.game() + "/Config/trusted_keys.txt"), std::string::npos);
        EXPECT_TRUE(f.server().requests().empty());
    }
    EXPECT_TRUE(f.game_files().empty());
}

TEST(E2eTrust, VersionNamesTheBuildAndItsPolicy) {
    ReleaseFixture f;
    ProgramResult r = f.run({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output,
              "ZYT_updater 1.0.0.0 " + ReleaseFixture::arch() + ", unsigned catalogues refused\n");
    // Nothing else happened: no configuration, no log.
    EXPECT_FALSE(f.game_has("autoupdate_log.txt"));
}

#if defined(ZYT_UPDATER_UNSIGNED_EXE)
// The explicit opt-out: the same program built with ZYT_ALLOW_UNSIGNED says
// so, and installs from an unsigned server with no key anywhere, noting in
// its log that nothing was verified.
TEST(E2eTrust, TheOptOutBuildReadsAnUnsignedServer) {
    ReleaseFixture f;
    f.publish("1.0", sample_release());
    std::filesystem::remove(f.server().store() / "versions/release.sig");
    ASSERT_EQ(f.run({"init"}).exit_code, 0);
    configure(f);
    ProgramOptions options = f.options();
    ProgramResult r = run_program({ZYT_UPDATER_UNSIGNED_EXE, "--version"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output,
              "ZYT_updater 1.0.0.0 " + ReleaseFixture::arch() + ", unsigned catalogues allowed\n");

    r = run_program({ZYT_UPDATER_UNSIGNED_EXE, "update"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(sample_release(), kModules, "EN"));
    EXPECT_NE(f.read_game("autoupdate_log.txt").find("catalogues are not verified"),
              std::string::npos);
    // The default build on the same installation still refuses.
    r = f.run({"update"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("No trusted key"), std::string::npos) << r.output;
}
#endif

// A player who declines serial 3 cannot be served serial 2 afterwards.
TEST(E2eTrust, DeclinedOfferStillRaisesTheRollbackFloor) {
    ReleaseFixture f;
    f.publish("1.0", sample_release());
    f.init_game(kModules);
    ASSERT_EQ(f.run({"update"}).exit_code, 0);
    f.publish("2.0", sample_release());
    const std::string serial2 = f.server().store().read("versions/release");
    const std::string serial2_sig = f.server().store().read("versions/release.sig");
    f.publish("3.0", sample_release());

    ProgramOptions decline = f.options();
    decline.input = "n\n";
    ProgramResult r = run_program(f.argv({"update"}), decline);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.output.find("A new version is available: 3.0"), std::string::npos) << r.output;
    EXPECT_EQ(f.config().version, "1.0");

    f.server().store().write("versions/release", serial2);
    f.server().store().write("versions/release.sig", serial2_sig);
    r = run_program(f.argv({"update"}), decline);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("older than the accepted serial 3"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("A new version is available"), std::string::npos) << r.output;
    EXPECT_EQ(f.config().version, "1.0");
}

// A catalogue written and signed here: the server's words are whatever the
// test wants them to be, and still trusted.
class OwnKey {
  public:
    OwnKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk_, sk_);
    }
    std::string public_hex() const { return hex(pk_, sizeof pk_); }
    std::string sign(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk_);
        return hex(sig, sizeof sig);
    }

  private:
    static std::string hex(const unsigned char* data, size_t n) {
        std::string out(2 * n + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), data, n);
        out.pop_back();
        return out;
    }
    unsigned char pk_[crypto_sign_PUBLICKEYBYTES], sk_[crypto_sign_SECRETKEYBYTES];
};

// ESC ] 0 ; ... BEL sets the window title; ESC [ 2 J clears the screen.
const std::string kEscapes = "\x1b]0;owned\x07\x1b[2J";
// The same inside a JSON string.
const std::string kJsonEscapes = "\\u001b]0;owned\\u0007\\u001b[2J";

TEST(E2eTrust, ServerTextReachesTheTerminalPrintable) {
    struct Case {
        const char* name;
        std::string version, changelog;
        bool broken_json;
        const char* shown;  // what the console shows instead
    } cases[] = {
        {"OfferedVersion", "2.0" + kJsonEscapes, "http://example.invalid/", false,
         "A new version is available: 2.0\\x1b]0;owned\\x07\\x1b[2J"},
        {"ChangelogUrl", "2.0", "http://x/" + kJsonEscapes, false,
         "What's new: http://x/\\x1b]0;owned\\x07\\x1b[2J"},
        {"JsonErrorExcerpt", "2.0", "", true, "\\x1b]0;owned\\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        const OwnKey key;
        ASSERT_EQ(f.run({"init"}).exit_code, 0);
        InstallConfig config = f.config();
        config.version = "1.0";
        config.modules = kModules;
        config.update_url = f.catalogue_url();
        f.write_game("autoupdate.cfg", Updater::config_to_json(config));
        f.write_game("Config/trusted_keys.txt", key.public_hex() + "\n");
        std::string catalogue =
            R"({"branch": "release", "serial": 1, "expires": 4000000000, "download_url": [")" +
            f.server().download_base() + R"("], "versions2": [{"version": ")" + c.version +
            R"(", "timestamp": "t", "changelog_url": ")" + c.changelog +
            R"(", "database_size": 1, "database_id": ")" + std::string(64, 'a') + R"("}]})";
        // yajl quotes the text around the offending byte.
        if (c.broken_json) catalogue.insert(1, kEscapes);
        f.server().store().write("versions/release", catalogue);
        f.server().store().write("versions/release.sig", key.sign(catalogue));

        ProgramOptions decline = f.options();
        decline.input = "n\n";
        ProgramResult r = run_program(f.argv({"update"}), decline);
        EXPECT_EQ(r.exit_code, c.broken_json ? 1 : 0) << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace orn::test
