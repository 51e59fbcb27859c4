// The upgrade hand-over as far as it runs in this process: the required
// arguments, and what "_just_upgraded" does with the store folder before it
// runs the update. The whole chain with the real programs is in the
// end-to-end tests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/application_test_support.h"
#include "app/usage.h"
#include "config/version_number.h"
#include "platform/process.h"

namespace orn::Updater {
namespace {

using apptest::ApplicationTest;
using apptest::argv_of;

TEST_F(ApplicationTest, HandOverCommandsNeedAllTheirArguments) {
    const std::vector<PathString> runs[] = {
        argv_of({"continue", "base", "write", "store"}),
        argv_of({"upgrade", "base", "write"}),
        argv_of({"_just_upgraded"}),
        argv_of({"selfupdate"}),
        argv_of({"selfupdate", "--apply"}),
    };
    for (const auto& argv : runs) {
        test::ScriptedController c;
        Application app(c, argv, "agent");
        EXPECT_THROW(app.run(), UsageError) << argv[1];
        EXPECT_EQ(c.titles.back(), "Initializing...") << argv[1];  // nothing else began
    }
}

TEST_F(ApplicationTest, JustUpgradedCleansWhatItCanReportsAndUpdates) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "store folder with another file" : "store folder of ours");
        dir.write("store/ZYT_updater.exe", "the updater copy");
        if (foreign) dir.write("store/other.txt", "not ours");
        // A catalogue server that does not answer: the update fails visibly.
        dir.write("autoupdate.cfg", R"({"update_url": "http://127.0.0.1:1/zyt/versions/"})");
        test::ScriptedController c;
        Application app(c, argv_of({"_just_upgraded", path_utf8(dir / "store").c_str()}), "agent");
        apptest::allow_unsigned(app);

        EXPECT_EQ(app.run(), 1u);

        EXPECT_FALSE(dir.exists("store/ZYT_updater.exe"));
        EXPECT_EQ(dir.exists("store"), foreign);
        EXPECT_EQ(c.logged("ERROR: Can't cleanup storedir: Can't remove directory " +
                           path_utf8(dir / "store")),
                  foreign);
        EXPECT_EQ(c.self_updated_version, format_version(own_version()));
        EXPECT_EQ(app.command(), "update");
        EXPECT_EQ(c.titles.back(), "Checking for updates...");
        EXPECT_EQ(c.errors.size(), 1u);  // the failed check, shown
        std::filesystem::remove_all(dir / "store");
    }
}

}  // namespace
}  // namespace orn::Updater
