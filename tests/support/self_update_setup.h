// The pieces of a self-update chain the tests share: a published release
// whose catalogue names a newer updater, and an older updater installed in
// the game's bin/ to start the chain with. The chain's processes do not wait
// for each other, so `eventually` polls for its end state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/release_fixture.h"

namespace orn::test {

// A published release, its installation and an updater copy in its bin/.
struct SelfUpdateSetup {
    SelfUpdateSetup() {
        built = version_of_file(ZYT_UPDATER_EXE);
        newer = built + 1;
        files = {
            {"base/common/bin/game",
             "#!/bin/sh\necho started >> '" + std::string(f.dir / "product_starts") + "'\n"},
            {"base/common/data/a.txt", "first"},
        };
    }

    // A copy of the built updater without its debugging sections: the same
    // program at a twentieth of the size to publish and download.
    void copy_updater(const PathString& to) const {
        ProgramResult r = run_program({"/usr/bin/strip", "-o", to, ZYT_UPDATER_EXE});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    // The installation's updater: a copy of the built one, stamped with
    // `version` unless that is the built one's.
    void install_old_updater(uint64_t version) {
        std::filesystem::create_directories(std::filesystem::path(f.game()) / "bin");
        copy_updater(old_updater());
        if (version != built) {
            ASSERT_TRUE(stamp_version(old_updater(), version));
        }
        old_content = read_file(old_updater());
    }

    // Publishes `version` of the release with an updater build stamped
    // `embedded` as the catalogue's updater entry announced as `announced`.
    void publish_with_updater(const std::string& version, uint64_t embedded,
                              const std::string& announced) {
        const std::string build = f.dir / "updater_build";
        copy_updater(build);
        ASSERT_TRUE(stamp_version(build, embedded));
        new_content = read_file(build);
        f.publish(version, files,
                  {"[]",
                   "release",
                   {"--updater", build, "--updater-arch", ReleaseFixture::arch(),
                    "--updater-version", announced}});
    }

    PathString old_updater() const { return f.game() + "/bin/ZYT_updater"; }
    // Where a launcher puts the new updater: the private temporary folder.
    PathString downloaded() const {
        return f.dir / ("ZYT-" + std::to_string(::getuid()) + "/ZYT_updater");
    }

    ProgramResult run_old(const std::vector<std::string>& args) {
        std::vector<std::string> argv{old_updater()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, f.options());
    }

    ReleaseFixture f;
    ReleaseFiles files;
    uint64_t built = 0;
    uint64_t newer = 0;
    std::string old_content;
    std::string new_content;
};

}  // namespace orn::test
