// The real ZYT_updater on an installation whose folder "data" is a symbolic
// link to a folder outside it: registering and uninstalling the module that
// lists files under "data/", or uninstalling rows edited into the database
// by hand, never reads, deletes or moves anything behind the link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/regfiles_fixture.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;
using Updater::test::listing;

// "data" leads to dir/outside, which holds the files the zipdb lists under
// "data/" (x.dat edited, so that it does not match), a file of its own and
// an empty subfolder.
class LinkedDataFolder : public RegfilesFixture {
  protected:
    LinkedDataFolder() {
        fs::remove_all(dir / "game/data");
        dir.write("outside/a/x.dat", "x data, edited");
        dir.write("outside/a/b/y.dat", "y data");
        dir.write("outside/own.txt", "not the game's");
        fs::create_directories(dir / "outside/a/b/empty");
        fs::create_directory_symlink(dir / "outside", dir / "game/data");
        before = listing(dir / "outside");
    }

    // After an uninstall of "core": every row gone, the real file deleted,
    // the folder behind the link as it was and the link where it was.
    void expect_uninstalled_around_the_link(const ProgramResult& r) {
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(rows().empty());
        EXPECT_EQ(listing(dir / "outside"), before);
        EXPECT_TRUE(fs::is_symlink(dir / "game/data"));
        EXPECT_FALSE(dir.exists("game/_backup.000"));
        const std::string log = dir.read("game/autoupdate_log.txt");
        for (const char* name : {"data/a/x.dat", "data/a/b/y.dat"})
            EXPECT_NE(log.find(std::string("INFO : SKIP ") + name + ": data is not a folder\r\n"),
                      std::string::npos)
                << log;
    }

    std::vector<std::string> before;  // listing of dir/outside after the set-up
};

TEST_F(LinkedDataFolder, RegisteredModuleIsUninstalledWithoutFollowingTheLink) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    ProgramResult r = run({"regfiles", dir / "v1.zipdb", "core"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Files behind the link are not the installation's: no time vouches for
    // them, although y.dat has the listed size.
    EXPECT_EQ(rows(), (std::vector<std::string>{"bin/game core time", "data/a/b/y.dat core NULL",
                                                "data/a/x.dat core NULL"}));

    expect_uninstalled_around_the_link(run({"--apply", "uninstall", "core"}));
    EXPECT_FALSE(dir.exists("game/bin/game"));
    EXPECT_EQ(dir.read("game/hd/tex.dat"), "textures");
}

TEST_F(LinkedDataFolder, HandEditedRowsAreUninstalledWithoutFollowingTheLink) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    // y.dat matches the file behind the link, x.dat does not.
    for (const auto& [name, content] : contents())
        if (name.starts_with("data/"))
            Updater::test::add_installed_row(dir / "game/autoupdate.dat", name, content, "core");

    expect_uninstalled_around_the_link(run({"--apply", "uninstall", "core"}));
    EXPECT_EQ(dir.read("game/bin/game"), "game binary");  // it had no row
}

}  // namespace
}  // namespace orn::test
