// The known attacks on software updaters, each against the real ZYT_updater,
// zyt_publish and a zyt_server whose store the test tampers with. The
// installation holds version 1.0 (signed by the fixture's key, which it
// trusts); 2.0 is published and then tampered with. Every run must end with
// an error naming the cause, and leave the installation as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base", "maps"};
const char* const kBig = "base/common/data/big.bin";  // fetched alone
const char* const kMap = "maps/common/maps/m5.map";   // fetched in bulk

ReleaseFiles release_2() {
    ReleaseFiles files = sample_release();
    files[kBig] += "2.0";
    files[kMap] += "2.0";
    return files;
}

class AttackFixture {
  public:
    AttackFixture() {
        f.publish("1.0", sample_release());
        old_catalogue = store_read("versions/release");
        old_signature = store_read("versions/release.sig");
        f.init_game(kModules, "EN");
        ProgramResult r = f.run({"update"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        remember_installation();
    }

    void remember_installation() {
        files = f.game_files();
        rows = f.installed_rows();
    }
    std::string store_read(const std::string& rel) const { return f.server().store().read(rel); }
    void store_write(const std::string& rel, const std::string& bytes) const {
        f.server().store().write(rel, bytes);
    }
    // Replaces the object of a 2.0 file by `bytes`, served as they are.
    void replace_object(const std::string& release_file, const std::string& bytes) {
        f.server().put_raw_object(id_of(release_2().at(release_file)), bytes);
    }

    mutable ReleaseFixture f;
    std::string old_catalogue, old_signature;
    std::map<std::string, std::string> files, rows;
};

struct Attack {
    const char* name;
    std::function<void(AttackFixture&)> tamper;
    const char* error;  // part of the updater's output
};

void publish_2(AttackFixture& a, std::vector<std::string> extra = {}) {
    a.f.publish("2.0", release_2(), PublishOptions("[]", "release", std::move(extra)));
}

const Attack kAttacks[] = {
    {"CatalogueSignedByAnotherKey",
     [](AttackFixture& a) {
         const SigningKey other = make_signing_key(a.f.dir, "attacker.key");
         PublishOptions options;
         options.sign_key = other.secret_file;
         a.f.publish("2.0", release_2(), options);
     },
     "not signed by a trusted key"},
    {"UnsignedCatalogue",
     [](AttackFixture& a) {
         publish_2(a);
         std::filesystem::remove(a.f.server().store() / "versions/release.sig");
     },
     "/zyt/versions/release.sig: 404 Not Found)"},
    {"CatalogueChangedAfterSigning",
     [](AttackFixture& a) {
         publish_2(a);
         std::string text = a.store_read("versions/release");
         text.replace(text.find("\"2.0\""), 5, "\"3.0\"");
         a.store_write("versions/release", text);
     },
     "not signed by a trusted key"},
    {"OlderCatalogueReplayed",
     [](AttackFixture& a) {
         publish_2(a);
         ProgramResult r = a.f.run({"update"});
         ASSERT_EQ(r.exit_code, 0) << r.output;
         a.remember_installation();
         a.store_write("versions/release", a.old_catalogue);
         a.store_write("versions/release.sig", a.old_signature);
     },
     "older than the accepted serial 2"},
    {"ExpiredCatalogue",
     [](AttackFixture& a) {
         publish_2(a, {"--expires-days", "0"});
     },
     "expired at"},
    {"CatalogueOfAnotherBranch",
     [](AttackFixture& a) {
         a.f.publish("2.0", release_2(), PublishOptions("[]", "beta"));
         a.store_write("versions/release", a.store_read("versions/beta"));
         a.store_write("versions/release.sig", a.store_read("versions/beta.sig"));
     },
     "belongs to branch \"beta\", not \"release\""},
    {"EndlessCatalogue",
     [](AttackFixture& a) {
         publish_2(a);
         std::string text = a.store_read("versions/release");
         text.insert(text.size() - 1, ", \"pad\": \"" + std::string(4 << 20, 'x') + "\"");
         a.store_write("versions/release", text);
     },
     "larger than 65536 bytes"},
    {"OversizeZipdb",
     [](AttackFixture& a) {
         publish_2(a);
         a.f.server().put_raw_object(a.f.zipdb_id("2.0"), std::string(8 << 20, 'z'));
     },
     "version info"},
    {"TamperedZipdb",
     [](AttackFixture& a) {
         publish_2(a);
         a.f.server().set_faults("wrong-content " + a.f.zipdb_id("2.0"));
     },
     "version info"},
    {"OversizeObject",
     [](AttackFixture& a) {
         publish_2(a);
         a.replace_object(kBig, std::string(8 << 20, 'b'));
     },
     "Failed to download 1 files"},
    {"TamperedObject",
     [](AttackFixture& a) {
         publish_2(a);
         a.f.server().set_faults("wrong-content " + id_of(release_2().at(kBig)));
     },
     "Failed to download 1 files"},
    {"OversizeBulkRecord",
     [](AttackFixture& a) {
         publish_2(a);
         a.replace_object(kMap, std::string(1 << 20, 'm'));
     },
     "Failed to download 1 files"},
    // Endless slow bodies: 50 bytes a second, for ever, and never a cap
    // reached within the window.
    {"EndlessSlowCatalogue",
     [](AttackFixture& a) {
         publish_2(a);
         a.f.server().set_faults("drip 20 /zyt/versions/");
     },
     "Timeout was reached"},
    {"EndlessSlowObject",
     [](AttackFixture& a) {
         publish_2(a);
         a.f.server().set_faults("drip 20 " + id_of(release_2().at(kBig)));
     },
     "Failed to download 1 files"},
};

// Short enough that a dripping server is given up within a few seconds.
const char* const kSlowWindow = "ZYT_NET_SLOW_WINDOW=2";

class E2eAttack : public ::testing::TestWithParam<Attack> {};

TEST_P(E2eAttack, EndsWithAnErrorAndLeavesTheInstallationAlone) {
    AttackFixture a;
    GetParam().tamper(a);
    ProgramOptions options = a.f.options();
    options.env.push_back(kSlowWindow);
    const auto start = std::chrono::steady_clock::now();
    ProgramResult r = run_program(a.f.argv({"update"}), options);
    // No attack holds the run: the default window alone would take 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(GetParam().error), std::string::npos) << r.output;
    EXPECT_EQ(a.f.game_files(), a.files);
    EXPECT_EQ(a.f.installed_rows(), a.rows);
}

INSTANTIATE_TEST_SUITE_P(Attacks, E2eAttack, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                             return info.param.name;
                         });

// With an honest mirror beside the dripping one, the run is not just ended
// but completed: the drip is given up and the other server asked.
TEST(E2eSlowMirror, TheHonestServerCompletesTheInstall) {
    const ReleaseFiles files = sample_release();
    // The servers are tried in a random order: install into fresh folders
    // until a run has met the dripping server first.
    bool dripping_first = false;
    for (int attempt = 0; attempt < 16 && !dripping_first; ++attempt) {
        ReleaseFixture f(2);
        f.publish("1.0", files);
        f.server(1).set_faults("drip 20 /zyt/objects/");
        f.init_game(kModules, "EN");
        ProgramOptions options = f.options();
        options.env.push_back(kSlowWindow);
        ProgramResult r = run_program(f.argv({"update"}), options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_EQ(f.game_files(), ReleaseFixture::expected(files, kModules, "EN"));
        dripping_first = !f.fetched(1).all().empty();
    }
    EXPECT_TRUE(dripping_first) << "the dripping server was never tried first";
}

}  // namespace
}  // namespace orn::test
