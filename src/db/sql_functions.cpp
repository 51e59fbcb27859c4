#include "engine/engine.h"

namespace orn::Updater {

// The home of the engine's SQL functions, registered in this order with the
// engine bound into each callable: "delete_download" (1 argument),
// "valid_download" (4) and "delete_installed" (4). Only the triggers of the
// downloaded and installed tables call them; until their operations add them
// here, the connection carries none and every table is still usable.
void Engine::register_sql_functions() {
    db_->create_function("delete_installed", 4,
                         [this](SQLite3::FunctionCall& call) { delete_installed(call); });
}

}  // namespace orn::Updater
