// An engine on a real installation in a temporary folder, with its database
// open, and the helpers of installation_fixture.h. Header-only; for tests of
// the engine's check, uninstall and planning work, and LinkedInstallFixture:
// the same with symbolic links planted in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "support/installation_fixture.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"

namespace orn::Updater::test {

class InstalledFixture : public InstallationRows {
  protected:
    InstalledFixture() {
        engine.set_base_dir(base.path());
        engine.open_db();
    }
    SQLite3& db() override { return engine.installation().db.sql(); }

    Engine engine{controller};
};

using LinkedInstallFixture = LinkedInstall<InstalledFixture>;

}  // namespace orn::Updater::test
