// Shared by the Application tests: argument vectors and a fixture that runs
// each test inside its own folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "app/application.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater::apptest {

inline std::vector<PathString> argv_of(std::initializer_list<const char*> words) {
    std::vector<PathString> v{to_native("ZYT_updater")};
    for (const char* w : words) v.push_back(to_native(w));
    return v;
}

// For tests whose catalogues nobody signs: the run reads them as a
// ZYT_ALLOW_UNSIGNED build would. A default build refuses them.
inline void allow_unsigned(Application& app) {
    app.engine().catalogue().set_unsigned_policy(UnsignedCatalogues::accepted);
}

// The current folder is the test's own folder for the test's duration.
class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(old_cwd_); }

    orn::test::TempDir dir;
    test::ScriptedController ctl;

  private:
    std::filesystem::path old_cwd_;
};

}  // namespace orn::Updater::apptest
