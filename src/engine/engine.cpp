#include "engine/engine.h"

namespace orn::Updater {

Engine::Engine(Controller& controller)
    : controller_(controller),
      http_(controller),
      catalogue_(controller, http_, config_, source_tag_),
      db_(controller),
      dirs_(controller, base_dir_, db_),
      check_(controller, base_dir_, db_),
      manifest_(controller, base_dir_, config_, db_),
      uninstaller_(controller, base_dir_, config_, db_, dirs_, check_),
      modules_(base_dir_, config_, db_, manifest_, uninstaller_),
      planner_(controller, base_dir_, db_, dirs_) {}

void Engine::open_db() {
    // The SQL functions are the engine's own; only the program's statements
    // and its temporary triggers call them.
    db_.open(base_dir_, [this](SQLite3& sql) {
        sql.create_function("delete_installed", 4, [this](SQLite3::FunctionCall& call) {
            uninstaller_.delete_installed(call);
        });
    });
}

void Engine::set_user_agent(const std::string& agent) {
    user_agent_ = agent;
    http_.set_user_agent(agent);
}

}  // namespace orn::Updater
