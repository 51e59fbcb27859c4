// A version whose file list names one of the updater's own files, under a
// catalogue signed with the trusted key: installed, "autoupdate.dat" would
// replace the live database (every later run fails on it, so no release
// could repair the installation) and "Config/trusted_keys.txt" would let the
// server choose the keys the installation trusts. The updater refuses the
// version before it changes anything, and a good version installs after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/release_fixture.h"
#include "support/zipdb_writer.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;

const ReleaseFiles kRelease1 = {
    {"base/common/bin/game", "#!/bin/sh\necho game 1\n"},
    {"base/common/data/a.txt", "first"},
};
const ReleaseFiles kRelease2 = {
    {"base/common/bin/game", "#!/bin/sh\necho game 2\n"},
    {"base/common/data/a.txt", "second"},
    {"base/lang_EN/text/en.txt", "hello"},
};

// The zipdb the publisher would write for `files`, as a hand-made one.
Zipdb zipdb_of(const std::string& version, const ReleaseFiles& files) {
    Zipdb z;
    z.version = version;
    z.launch = "bin/game";
    for (const auto& [key, content] : files) {
        const size_t module_end = key.find('/');
        const size_t part_end = key.find('/', module_end + 1);
        z.module(key.substr(0, module_end))
            .part(key.substr(module_end + 1, part_end - module_end - 1))
            .add_content(key.substr(part_end + 1), content);
    }
    return z;
}

// Every file of the installation with the hash of its bytes, but the log,
// which records the refusal, and the database, which records the serial of
// the catalogue accepted (its rows are compared instead).
std::map<std::string, std::string> installation_bytes(const PathString& game) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), game).generic_string();
        if (rel.rfind("autoupdate_log", 0) == 0 || rel == "autoupdate.dat") continue;
        files[rel] = id_of(read_file(entry.path().native()));
    }
    return files;
}

TEST(E2eReservedNames, AVersionNamingTheUpdatersFilesChangesNothing) {
    const struct {
        std::string part, name;  // where the hostile entry is listed
    } cases[] = {
        {"common", "autoupdate.dat"},
        {"lang_EN", "Config/Trusted_Keys.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.publish("1.0", kRelease1);
        f.init_game({"base"}, "EN");
        ProgramResult r = f.run({"update"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_TRUE(f.game_has("autoupdate.dat"));

        f.publish("2.0", kRelease2);
        // The hostile content is served too: only the name stands between it
        // and the installation.
        ReleaseFiles hostile = kRelease2;
        hostile["base/" + c.part + "/" + c.name] = "not a database, not a key";
        f.server().put_object(hostile.at("base/" + c.part + "/" + c.name));
        f.replace_zipdb("2.0", zipdb_of("2.0", hostile));

        const auto before = installation_bytes(f.game());
        const auto rows_before = f.installed_rows();
        r = f.run({"update"});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("invalid file name in modules/base/" + c.part + ".json: " + c.name +
                                " is reserved for "),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(installation_bytes(f.game()), before);
        EXPECT_EQ(f.installed_rows(), rows_before);

        // The honest version published again (a newer catalogue: the hostile
        // one's serial is the floor now): the installation is in good order.
        f.publish("2.0", kRelease2);
        r = f.run({"update"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(f.game_files(), ReleaseFixture::expected(kRelease2, {"base"}, "EN"));
        EXPECT_EQ(f.config().version, "2.0");
    }
}

}  // namespace
}  // namespace orn::test
