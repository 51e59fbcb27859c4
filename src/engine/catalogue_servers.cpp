/*
 * Fills the engine's own list of catalogue servers from the build setting and passes the user
 * agent on to the HTTP client.
 */
#include "build_config.h"
#include "engine/engine.h"

namespace orn::Updater {

void Engine::add_default_catalogue_servers() {
    std::string list = ZYT_CATALOGUE_SERVERS;
    size_t start = 0;
    while (start <= list.size()) {
        // Empty pieces are skipped: "a;;b" adds two servers.
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) catalogue_servers_.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

void Engine::set_user_agent(const std::string& agent) {
    user_agent_ = agent;
    http_.set_user_agent(agent);
}

}  // namespace orn::Updater
