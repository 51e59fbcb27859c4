// What the download stage takes from the catalogue: where the objects are
// and how much one bulk request may ask for. The catalogue fills it each
// time it reads one; the downloaders read it at each call, so they never
// need the catalogue itself.
#pragma once

#include <string>
#include <vector>

#include "config/update_info.h"

namespace orn::Updater {

struct DownloadSources {
    // Download server base URLs, shuffled so that players spread over them.
    std::vector<std::string> servers;
    BulkLimits bulk;
};

}  // namespace orn::Updater
