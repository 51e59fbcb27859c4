// The real ZYT_updater fills its downloads folder from what is already on
// the machine before it asks a server: installed files with the wanted
// content under another name, and a second installation named in
// "zyt_local_source.txt".
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "support/release_fixture.h"

namespace orn::test {
namespace {

// Every release needs the launch program.
const std::pair<const std::string, std::string> kLaunch{"base/common/bin/game", "#!/bin/sh\n"};

std::set<std::string> asked_for(const Fetched& fetched) {
    std::set<std::string> ids;
    for (const auto& [id, count] : fetched.all()) ids.insert(id);
    return ids;
}

TEST(E2eReuse, ANewFileWithTheContentOfAnInstalledOneIsLinkedNotDownloaded) {
    ReleaseFixture f;
    const std::string kept = std::string(20000, 'k'), changed = std::string(3000, 'b'),
                      fresh = std::string(3000, 'f');
    f.publish("1.0",
              {kLaunch, {"base/common/data/kept.bin", kept}, {"base/common/data/b.bin", changed}});
    f.init_game({"base"});
    ProgramResult r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    const ReleaseFiles next = {kLaunch,
                               {"base/common/data/kept.bin", kept},
                               {"base/common/moved/renamed.bin", kept},
                               {"base/common/data/b.bin", fresh}};
    f.publish("2.0", next);
    f.forget_requests();
    r = f.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_EQ(f.game_files(), ReleaseFixture::expected(next, {"base"}, "EN"));
    // Only the catalogue's zipdb and the changed file came from the server.
    EXPECT_EQ(asked_for(f.fetched()), (std::set<std::string>{f.zipdb_id("2.0"), id_of(fresh)}));
    // One volume: the new name is a hard link to the installed file.
    EXPECT_EQ(f.identity("moved/renamed.bin").first, f.identity("data/kept.bin").first);
}

TEST(E2eReuse, ASecondInstallationNamedAsLocalSourceSuppliesItsCorrectFiles) {
    const std::string a = std::string(5000, 'a'), b = std::string(4000, 'b'),
                      c = std::string(3000, 'c');
    const ReleaseFiles files = {
        kLaunch, {"base/common/a.bin", a}, {"base/common/sub/b.bin", b}, {"base/common/c.bin", c}};
    ReleaseFixture first;
    first.publish("1.0", files);
    first.init_game({"base"});
    ProgramResult r = first.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A damaged file of the same size there must not be copied.
    first.write_game("c.bin", std::string(3000, 'x'));

    ReleaseFixture second;
    second.publish("1.0", files);
    second.init_game({"base"});
    second.write_game("zyt_local_source.txt", "\xEF\xBB\xBF" + path_utf8(first.game()) + "\r\n");
    second.forget_requests();
    r = second.run({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_EQ(second.game_files().at("a.bin"), a);
    EXPECT_EQ(second.game_files().at("sub/b.bin"), b);
    EXPECT_EQ(second.game_files().at("c.bin"), c);
    EXPECT_EQ(asked_for(second.fetched()),
              (std::set<std::string>{second.zipdb_id("1.0"), id_of(c)}));
    // The source is only read from.
    EXPECT_EQ(first.read_game("c.bin"), std::string(3000, 'x'));
    EXPECT_EQ(first.read_game("a.bin"), a);
}

}  // namespace
}  // namespace orn::test
