/*
 * Checks a server address and words the report that init shows at the end. The check returns the
 * first problem it meets as text, or an empty string, and run_init turns that text into a usage
 * error before it writes anything.
 */
#include "app/init_options.h"

#include "platform/path.h"

namespace orn::Updater {

std::string server_url_problem(const std::string& url) {
    size_t host_start = 0;
    if (url.rfind("http://", 0) == 0)
        host_start = 7;
    else if (url.rfind("https://", 0) == 0)
        host_start = 8;
    else
        return "it must start with http:// or https://";
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return "it must not hold spaces or control characters";
    const size_t path_start = url.find('/', host_start);
    if (path_start == host_start || host_start == url.size()) return "it names no host";
    if (url.find_first_of("?#") != std::string::npos) return "it must not hold a query or fragment";
    static const std::string kTail = "/versions/";
    if (path_start == std::string::npos || url.size() < kTail.size() ||
        url.compare(url.size() - kTail.size(), kTail.size(), kTail) != 0 ||
        url.size() - kTail.size() < path_start)
        return "it must end in \"/versions/\" (the catalogue base, such as "
               "http://HOST:PORT/zyt/versions/)";
    return {};
}

std::string init_summary(const std::string& folder, const InstallConfig& config, size_t key_count) {
    std::string text = "Wrote " + std::string(installation_names::kConfig) + " in " + folder;
    text += "\n  language:     " + config.lang;
    text += "\n  architecture: " + config.arch;
    text += "\n  server:       " + (config.update_url.empty()
                                        ? std::string("the built-in catalogue servers")
                                        : config.update_url);
    text += "\n  modules:      " + (config.modules.empty()
                                        ? std::string("none (set \"modules\" before updating)")
                                        : module_list_text(config));
    if (key_count > 0)
        text += "\n  trusted keys: " + std::string(installation_names::kTrustedKeys) + " (" +
                std::to_string(key_count) + (key_count == 1 ? " key)" : " keys)");
    return text;
}

}  // namespace orn::Updater
