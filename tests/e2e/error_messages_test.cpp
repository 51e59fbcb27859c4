// Failures the player sees on the console and in the log: each names what
// it is about (file, object, URL, server, configuration file) and what was
// wrong, so that a report can be acted on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

const std::vector<std::string> kModules = {"base", "maps"};
const char kMap[] = "maps/common/maps/m7.map";

class E2eErrorMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        f.publish("1.0", files);
        f.init_game(kModules, "EN");
    }
    // Runs "update", which must fail, and returns the console's text.
    std::string failed_update() {
        ProgramResult r = f.run({"update"});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        return r.output;
    }
    std::string log() const { return f.read_game("autoupdate_log.txt"); }
    const ReleaseFiles files = sample_release();
    ReleaseFixture f;
};

TEST_F(E2eErrorMessages, ADamagedStoredObjectIsNamedWithItsFileServerAndReason) {
    const std::string content = files.at(kMap);
    const std::string id = id_of(content);
    // The store holds a shorter object under the right id.
    f.server().put_raw_object(id, content.substr(0, content.size() - 5));
    const std::string output = failed_update();
    const std::string expected = "Failed to download 1 files: maps/m7.map (object " +
                                 id.substr(0, 12) + "...): " + f.server().download_base() +
                                 ": size " + std::to_string(content.size() - 5) +
                                 " bytes, expected " + std::to_string(content.size());
    EXPECT_NE(output.find("Error: " + expected), std::string::npos) << output;
    EXPECT_NE(log().find("ERROR: " + expected + "\r\n"), std::string::npos) << log();
}

TEST_F(E2eErrorMessages, ACatalogueThatIsNotThereIsNamedByItsUrl) {
    f.server().set_faults("status 404 /zyt/versions/");
    const std::string output = failed_update();
    const std::string url = f.catalogue_url() + "release";
    const size_t at = output.find("Error: No catalogue server answered: " + url);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_NE(output.find(": 404 Not Found", at), std::string::npos) << output;
}

TEST_F(E2eErrorMessages, NoCatalogueServerAnsweringNamesTheServerAndItsReason) {
    const std::string base = f.catalogue_url();
    f.server().server().stop();
    const std::string output = failed_update();
    const size_t at = output.find("Error: No catalogue server answered: " + base);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_NE(output.find(": Couldn't connect to server", at), std::string::npos) << output;
}

TEST_F(E2eErrorMessages, AMalformedConfigurationIsNamedByItsFile) {
    f.write_game("autoupdate.cfg", "{\"version\": \"1.0\",, }");
    const std::string output = failed_update();
    // The launcher fails before any log is started: the console says it.
    EXPECT_NE(output.find("Error: " + f.game() + "/autoupdate.cfg: JSON error"), std::string::npos)
        << output;
}

TEST_F(E2eErrorMessages, ABadKeyLineIsNamedByItsFileAndLine) {
    const std::string keys = f.read_game("Config/trusted_keys.txt");
    f.write_game("Config/trusted_keys.txt", keys + "# second key\nnot-a-key\n");
    const std::string output = failed_update();
    EXPECT_NE(output.find(f.game() + "/Config/trusted_keys.txt, line 3: Not a public key"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace orn::test
