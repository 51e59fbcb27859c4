// What the download stage takes from the catalogue: where the objects are
// and how much one bulk request may ask for. The catalogue fills it each
// time it reads one; the downloaders read it at each call, so they never
// need the catalogue itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orn::Updater {

// The catalogue's limits of one bulk request.
struct BulkLimits {
    uint64_t max_file_size = 512000;        // largest file asked for in bulk
    uint64_t max_request_files = 256;       // most objects in one request
    uint64_t max_request_bytes = 15728640;  // largest sum of file sizes in one request
};

struct DownloadSources {
    // Download server base URLs, shuffled so that players spread over them.
    std::vector<std::string> servers;
    BulkLimits bulk;
};

}  // namespace orn::Updater
