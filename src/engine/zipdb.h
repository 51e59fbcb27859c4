// The target manifest of a version (the zipdb): a zip archive holding
// "metadata.json" and, per module part, "modules/<module>/<part>.json" with
// the part's file list (see file_info_parser.h).
//
// The Engine holds the open archive and its ZipdbInfo (engine.h); its
// operations on them live in zipdb.cpp. This header holds what needs no
// engine: the metadata record and its parsing. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orn::Updater {

// What "metadata.json" says about a version.
struct ZipdbInfo {
    std::string version;
    std::vector<std::string> modules;  // every module the version knows
    std::string launch;                // program started after the work, relative to the base
    // Groups of modules of which at most one may be installed.
    std::vector<std::vector<std::string>> exclusive_modules;
};

// The most of "metadata.json" that is read; a longer member is cut there and
// then fails to parse.
inline constexpr uint64_t kMaxZipdbMetadata = 65536;

// Parses the text of "metadata.json". Throws JsonError: "JSON error: ..." for
// text that is not JSON, "Can't get json " + key for a missing "version",
// "modules" or "launch", "json type error" for a value of the wrong type.
// "exclusive_modules" is optional; anything but an array there means no
// groups. A module name that is empty, "*" or holds control characters
// throws std::runtime_error. `info` is assigned only on success.
void parse_zipdb_metadata(const std::string& text, ZipdbInfo& info);

// The member holding one part of a module, e.g. "modules/core/common.json".
std::string zipdb_part_member(const std::string& module, const std::string& part);

}  // namespace orn::Updater
