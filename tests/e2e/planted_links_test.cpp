// The real ZYT_updater on an installation where someone planted a symbolic
// link to a file or folder outside it at one of the names the updater writes:
// a staged download, its folder, the downloads folder, the log, the database
// and its journal, the new configuration. Whatever the run does, the file or
// folder behind the link stays byte for byte as it was; the run either ends
// with an error naming the file, or removes the link and goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/install_state.h"
#include "support/release_fixture.h"

namespace orn::test {
namespace {

namespace fs = std::filesystem;
using Updater::test::listing;

const std::vector<std::string> kModules = {"base", "maps"};

struct PlantedLink {
    const char* name;
    const char* at;     // in the installation
    bool folder;        // the link leads to a folder (else to a file)
    const char* error;  // the run fails naming this; null: it goes on and completes
};

const PlantedLink kPlaces[] = {
    {"StagedFile", "_downloads/data/big.bin", false, nullptr},
    {"StagedFileOfBulk", "_downloads/maps/m5.map", false, nullptr},
    {"StagedFilesFolder", "_downloads/maps", true, nullptr},
    {"DownloadsFolder", "_downloads", true, nullptr},
    {"NewConfiguration", "_autoupdate.cfg.new", false, nullptr},
    {"Log", "autoupdate_log.txt", false, "autoupdate_log.txt"},
    {"Database", "autoupdate.dat", false, "autoupdate.dat: it is a symbolic link"},
    {"DatabaseJournal", "autoupdate.dat-journal", false,
     "autoupdate.dat-journal is a symbolic link"},
};

class PlantedLinks : public testing::TestWithParam<PlantedLink> {
  protected:
    PlantedLinks() {
        f.publish("1.0", sample_release());
        f.init_game(kModules, "EN");
        // A victim of each kind outside the installation: a copy of the
        // database (SQLite would happily write into it) and a folder.
        f.dir.write("outside/victim.txt", "the player's own file\n");
        f.dir.write("outside/folder/keep.txt", "keep me\n");
        fs::copy_file(f.dir / "game/autoupdate.dat", f.dir / "outside/victim.dat");
    }

    void plant(const PlantedLink& p) {
        const fs::path at = f.dir / ("game/" + std::string(p.at));
        fs::create_directories(at.parent_path());
        fs::remove_all(at);
        const std::string target = p.folder ? "outside/folder"
                                   : std::string(p.at).starts_with("autoupdate.dat")
                                       ? "outside/victim.dat"
                                       : "outside/victim.txt";
        if (p.folder)
            fs::create_directory_symlink(f.dir / target, at);
        else
            fs::create_symlink(f.dir / target, at);
    }

    ReleaseFixture f;
};

TEST_P(PlantedLinks, NothingOutsideIsWrittenAndTheRunSaysWhatHappened) {
    const PlantedLink& p = GetParam();
    plant(p);
    const std::vector<std::string> before = listing(f.dir / "outside");

    const ProgramResult r = f.run({"update"});

    EXPECT_EQ(listing(f.dir / "outside"), before) << r.output;
    if (p.error) {
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(p.error), std::string::npos) << r.output;
    } else {
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(f.game_files(), ReleaseFixture::expected(sample_release(), kModules, "EN"));
        // The updater's own name holds its own file again, not the link.
        EXPECT_FALSE(fs::is_symlink(f.dir / ("game/" + std::string(p.at))));
    }
}

INSTANTIATE_TEST_SUITE_P(AtEachName, PlantedLinks, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<PlantedLink>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace orn::test
