// Planning an update of the installation and removing what the target
// version no longer has. Engine thread only.
#pragma once

#include "controller/controller.h"
#include "db/install_db.h"
#include "engine/directories.h"
#include "platform/path.h"

namespace orn::Updater {

class Planner {
  public:
    Planner(Controller& controller, const PathString& base_dir, InstallDb& db, Directories& dirs);

    // Deletes (vouched for) or backs up every installed file the target
    // lacks or lists with another hash, and forgets it. Rows of files already
    // handled stay forgotten when a file operation throws.
    void remove_obsolete();
    // Drops the planning tables and the installed indexes of an update.
    void drop_plan_tables();

  private:
    Controller& controller_;
    const PathString& base_dir_;
    InstallDb& db_;
    Directories& dirs_;
};

}  // namespace orn::Updater
