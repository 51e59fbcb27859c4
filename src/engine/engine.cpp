#include "engine/engine.h"

namespace orn::Updater {

Engine::Engine(Controller& controller)
    : controller_(controller),
      http_(controller),
      catalogue_(controller, http_, config_, source_tag_, base_dir_, db_),
      db_(controller),
      dirs_(controller, tree_, db_),
      verifier_(controller, tree_),
      check_(controller, tree_, db_, verifier_),
      manifest_(controller, base_dir_, config_, db_),
      uninstaller_(controller, tree_, config_, db_, dirs_, verifier_),
      modules_(base_dir_, config_, db_, manifest_, uninstaller_),
      downloads_(controller, base_dir_, db_, dirs_, verifier_),
      reuse_(controller, base_dir_, db_, downloads_, verifier_, tree_),
      objects_(controller, http_, catalogue_.download_sources(), db_, downloads_),
      bulk_(controller, http_, catalogue_.download_sources(), db_, downloads_),
      downloader_(controller, db_, downloads_, bulk_, objects_),
      installer_(controller, tree_, db_, dirs_, downloads_),
      runtimes_(controller, tree_, db_),
      planner_(controller, tree_, db_, dirs_, config_, manifest_, modules_, check_, installer_),
      upgrade_(controller, tree_, db_, manifest_, config_,
               {[this] { open_db(); }, [this] { save_config(); }}) {
    downloader_.set_local_reuse(&reuse_);
    planner_.set_runtime_step(&runtimes_);
}

void Engine::open_db() {
    // The SQL functions are the engine's own; only the program's statements
    // and its temporary triggers call them.
    db_.open(base_dir_, [this](SQLite3& sql) {
        sql.create_function("delete_installed", 4, [this](SQLite3::FunctionCall& call) {
            uninstaller_.delete_installed(call);
        });
        downloads_.register_functions(sql);
        catalogue_.record_accepted(sql);
    });
}

void Engine::set_user_agent(const std::string& agent) {
    user_agent_ = agent;
    http_.set_user_agent(agent);
}

}  // namespace orn::Updater
