// One installation, two builds: what the Linux updater recorded in
// autoupdate.dat is read correctly by the Windows build (under Wine) and the
// other way round. Runs only when ZYT_TEST_WINDOWS_UPDATER names the
// Windows build (scripts/test.sh does).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "db/sqlite3.h"
#include "support/release_fixture.h"
#include "support/updater_run.h"

namespace orn::test {
namespace {

// filename -> recorded file time of every installed row.
std::map<std::string, int64_t> recorded_times(const ReleaseFixture& f) {
    Updater::SQLite3 db;
    db.open(path_utf8(f.game() + "/autoupdate.dat"));
    Updater::SQLite3::Statement select(db, "SELECT filename, filetime FROM installed");
    std::map<std::string, int64_t> out;
    while (select.step()) {
        std::string name = select.column_text();
        int64_t time = 0;
        select.column_int64(time);
        out[name] = time;
    }
    return out;
}

ProgramResult run_build(ReleaseFixture& f, bool windows, const std::vector<std::string>& args) {
    if (windows) return f.run(args);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), ZYT_UPDATER_EXE);
    return run_program(argv, f.options());
}

struct Direction {
    const char* name;
    bool installed_by_windows;
};

class CrossPlatformDatabase : public ::testing::TestWithParam<Direction> {};

TEST_P(CrossPlatformDatabase, TheOtherBuildRepairsOnlyWhatChanged) {
    if (!windows_updater()) GTEST_SKIP() << "no Windows build named";
    const bool windows_first = GetParam().installed_by_windows;
    ReleaseFixture f;
    const ReleaseFiles files = sample_release();
    f.publish("1.0", files, {kExclusiveTextures});
    f.init_game({"base", "maps"}, "EN");
    ProgramResult r = run_build(f, windows_first, {"update"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto expected = ReleaseFixture::expected(files, {"base", "maps"}, "EN");
    ASSERT_EQ(f.game_files(), expected);
    const auto rows = f.installed_rows();
    auto times = recorded_times(f);
    f.forget_requests();

    // A player's edit of the same size, and a lost file.
    std::string edited = expected.at("data/config.ini");
    edited[0] = 'V';
    f.write_game("data/config.ini", edited);
    ASSERT_EQ(0, std::remove(path_utf8(f.game() + "/maps/m2.map").c_str()));

    r = run_build(f, !windows_first, {"repair"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(f.game_files(), expected);
    EXPECT_EQ(f.files_below("_backup.000"),
              (std::map<std::string, std::string>{{"data/config.ini", edited}}));
    // Names, modules, sizes and hashes were read as written: only the two
    // changed files were fetched again.
    EXPECT_EQ(f.fetched().all(),
              (std::map<std::string, int>{{id_of(expected.at("maps/m2.map")), 1},
                                          {id_of(expected.at("data/config.ini")), 1},
                                          {f.zipdb_id("1.0"), 1}}));
    EXPECT_EQ(f.installed_rows(), rows);
    // File times mean the same on both: the untouched files' times stand.
    const auto after = recorded_times(f);
    times.erase("data/config.ini");
    times.erase("maps/m2.map");
    for (const auto& [name, time] : times) EXPECT_EQ(time, after.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Builds, CrossPlatformDatabase,
                         ::testing::Values(Direction{"LinuxThenWindows", false},
                                           Direction{"WindowsThenLinux", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orn::test
