// A release as the build pipeline hands it over: one folder per module,
// inside it one folder per part ("common", "arch_<arch>", "lang_<lang>") with
// the files of that part, plus a small JSON metadata file.
//
// Reading a release only reads: nothing is written. Every problem found in
// the folder is collected and reported at once in one std::runtime_error, so
// a broken build is fixed in one round. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "object_store.h"
#include "platform/path.h"

namespace orn::Publish {

struct ReleaseFile {
    std::string name;  // relative, '/'-separated, UTF-8
    PathString path;   // where it is read from
    ObjectRef object;  // filled by the publisher when it hashes the file
};

struct ModulePart {
    std::string name;                // "common", "arch_<arch>" or "lang_<lang>"
    std::vector<ReleaseFile> files;  // sorted by name, never empty
};

struct Module {
    std::string name;
    std::vector<ModulePart> parts;  // "common" first, then by name
};

struct ReleaseMetadata {
    std::string version;
    std::string launch;
    std::string changelog_url;  // may be empty
    std::string timestamp;      // empty: the publisher stamps the current time
    std::vector<std::vector<std::string>> exclusive_modules;
};

struct Release {
    ReleaseMetadata metadata;
    std::vector<Module> modules;  // sorted by name

    size_t file_count() const;
};

// Parses the metadata file. Keys: "version" and "launch" (strings, required),
// "exclusive_modules" (array of arrays of module names), "changelog_url" and
// "timestamp" (strings); any other key is refused as a likely typo.
ReleaseMetadata read_metadata(const PathString& file);

// Scans the release folder. Refused: files or links where modules and parts
// belong, unknown part folders, symbolic links and special files anywhere,
// file names that relative_name_problem rejects or that the updater reserves
// (reserved_name_problem), and names anywhere in the release that differ
// only in case (CaseFoldedNames), folders included.
std::vector<Module> scan_release(const PathString& dir);

// Cross-checks: the launch program is a file of some module part, and every
// module named in an exclusive group exists.
void check_release(const Release& release);

// The metadata and the scanned folder, checked together.
Release read_release(const PathString& dir, const PathString& metadata_file);

}  // namespace orn::Publish
