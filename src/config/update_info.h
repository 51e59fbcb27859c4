// The version catalogue: released versions, download servers, bulk limits
// and the newest updater, as parsed from a catalogue document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/json.h"

namespace orn::Updater {

struct VersionEntry {
    std::string version;
    std::string timestamp;
    std::string database_id;
    uint64_t database_size = 0;
    std::string changelog_url;
};

// The catalogue's limits of one bulk request; these defaults hold where the
// catalogue names none.
struct BulkLimits {
    uint64_t max_file_size = 512000;        // largest file asked for in bulk
    uint64_t max_request_files = 256;       // most objects in one request
    uint64_t max_request_bytes = 15728640;  // largest sum of file sizes in one request
};

struct UpdateInfo {
    std::vector<std::string> download_urls;
    BulkLimits bulk;
    std::string updater_version;
    std::string updater_object;
    uint64_t updater_size = 0;
    std::vector<VersionEntry> versions;  // catalogue order: oldest first
    bool loaded = false;
};

// Whether every member of a "requirements" object holds for this machine
// (`arch` is the architecture word, `os` the packed OS version). A value that
// is not an object never holds. JsonError for an empty or mistyped "arch";
// std::invalid_argument for a "windows" value that is no version number.
bool requirements_met(JsonNode requirements, const std::string& arch, uint64_t os);

// What parsing a catalogue skipped, for the caller to log.
struct UpdateInfoParse {
    // Version elements skipped for a missing or mistyped key, or for a
    // "database_id" that is not an object id (64 lowercase hex digits).
    int json_errors = 0;
    // The updater entry for this architecture named no valid object id; the
    // updater fields were left as they were.
    bool updater_ignored = false;
};

// Fills `info` from a parsed catalogue. JsonError when "download_url" or the
// updater details are unusable: that ends the whole parse.
UpdateInfoParse parse_update_info(JsonNode root, UpdateInfo& info, const std::string& arch,
                                  uint64_t os);

// One draw of a uniform 32-bit random number (the controller's generator in
// the updater).
using RandomSource = std::function<uint32_t()>;

// Fisher-Yates pass: for i = 1 .. n-1, swap i with next_random() % (i + 1).
void shuffle(std::vector<std::string>& list, const RandomSource& next_random);

}  // namespace orn::Updater
