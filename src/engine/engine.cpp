#include "engine/engine.h"

namespace orn::Updater {

Engine::Engine(Controller& controller)
    : controller_(controller), http_(controller), db_(std::make_unique<SQLite3>()) {
    // A COMMIT or ROLLBACK that fails while a transaction unwinds cannot be
    // thrown; it still belongs in the log.
    db_->set_failure_log(
        [this](const std::string& message) { controller_.log_error("%s", message.c_str()); });
}

Engine::~Engine() {
    // Reached after a failure too: close without VACUUM, which belongs to an
    // orderly end only.
    if (db_) db_->close();
}

}  // namespace orn::Updater
