/*
 * Wires the engine's parts around one shared Installation and opens its database. Parts receive
 * references to those built before them, so construction order matters. Opening the database also
 * registers the SQL functions that some parts supply.
 */
#include "engine/engine.h"

namespace orn::Updater {

// Members are built in the order engine.h declares them, whatever the order here; objects_ and
// bulk_, for example, call catalogue_.download_sources() and so need catalogue_ finished. The two
// callbacks of upgrade_ capture this, which stays valid because the engine cannot be copied.
Engine::Engine(Controller& controller)
    : inst_(controller),
      http_(controller),
      catalogue_(controller, http_, inst_.config, inst_.source_tag, inst_.base_dir, inst_.db),
      dirs_(controller, inst_.tree, inst_.db),
      files_(controller, inst_, dirs_),
      verifier_(controller, inst_.tree),
      check_(controller, inst_.tree, inst_.db, verifier_),
      manifest_(controller, inst_),
      uninstaller_(controller, inst_, dirs_, verifier_),
      modules_(inst_, manifest_, uninstaller_),
      downloads_(controller, inst_, dirs_, verifier_),
      reuse_(controller, inst_, downloads_, verifier_),
      objects_(controller, http_, catalogue_.download_sources(), inst_.db, downloads_),
      bulk_(controller, http_, catalogue_.download_sources(), inst_.db, downloads_),
      downloader_(controller, inst_.db, downloads_, bulk_, objects_, &reuse_),
      installer_(controller, inst_.tree, inst_.db, dirs_, downloads_),
      runtimes_(controller, inst_.tree, inst_.db),
      planner_(controller, inst_, dirs_, manifest_, modules_, check_, installer_, &runtimes_),
      upgrade_(controller, inst_, manifest_, {[this] { open_db(); }, [this] { save_config(); }}) {}

void Engine::open_db() {
    open_db_file(join_path(inst_.base_dir, to_native(InstallDb::kFileName)));
}

void Engine::open_db_file(const PathString& path) {
    // Only the program's statements and its temporary triggers call these.
    inst_.db.open_file(path, [this](SQLite3& sql) {
        // Functions belong to one SQLite connection, so they are registered again at each open.
        uninstaller_.register_functions(sql);
        downloads_.register_functions(sql);
        catalogue_.record_accepted(sql);
    });
}

}  // namespace orn::Updater
