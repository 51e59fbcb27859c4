// Why files could not be obtained: for each file, the last reason each
// download server gave, kept so that the final check of the download stage
// can say which files are missing and why instead of only how many.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orn::Updater {

class DownloadFailures {
  public:
    // Files named in the final error; the rest are only counted.
    static constexpr size_t kListed = 5;

    // A missing file as the final check finds it: staged name and object id.
    struct Missing {
        std::string name, hash;
    };

    // `server` could not deliver `name` because of `reason` ("HTTP 404 Not
    // Found", "size 100 bytes, expected 120", ...). A later reason of the
    // same server for the same file replaces the earlier one.
    void record(const std::string& name, const std::string& server, const std::string& reason);
    void clear() { files_.clear(); }

    // "Failed to download N files: NAME (object ID...): SERVER: REASON,
    // SERVER: REASON; NAME ...; and M more" for the first kListed of
    // `missing` (N = `total`, the number of missing files). A file no server
    // was asked for is "not tried".
    std::string message(const std::vector<Missing>& missing, int64_t total) const;

  private:
    // name -> (server, reason) in the order the servers were first tried.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> files_;
};

}  // namespace orn::Updater
