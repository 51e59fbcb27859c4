// The branch catalogue, <store>/versions/<branch>: the JSON document the
// updater fetches to learn the released versions (oldest first), the
// download servers, the bulk limits and the newest updater per architecture.
//
// update_catalogue() is a pure function from the previous document (if any)
// and one publication to the new document; the caller writes it. Members of
// the previous document that this tool does not manage are kept unchanged.
// Throws std::runtime_error on a damaged previous document or an unusable
// result. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "object_store.h"

namespace orn::Publish {

// The updater reads at most this much of a catalogue.
inline constexpr size_t kMaxCatalogueBytes = 65536;

struct VersionRecord {
    std::string version;
    std::string timestamp;
    ObjectRef database;  // the zipdb object
    std::string changelog_url;
};

struct UpdaterRecord {
    std::string arch;
    std::string version;  // X.Y.Z.W
    ObjectRef object;
};

struct CatalogueChange {
    std::vector<std::string> download_urls;  // empty: keep the previous ones
    std::optional<uint64_t> max_file_size, max_request_files, max_request_bytes;
    std::optional<VersionRecord> version;
    std::optional<UpdaterRecord> updater;
    size_t max_versions = 0;  // keep at most this many, dropping the oldest; 0: all
    // What the catalogue says about itself, for updaters that verify it: the
    // branch, and when it stops being valid (seconds since 1970, UTC). Its
    // serial is always one more than the previous document's.
    std::string branch;
    uint64_t expires = 0;
};

struct CatalogueResult {
    std::string text;
    bool replaced = false;  // the version was listed before and was replaced in place
    size_t versions = 0;    // entries in the new document
    size_t pruned = 0;      // oldest entries dropped for max_versions
    uint64_t serial = 0;    // the new document's serial
    std::vector<std::string> dropped_updaters;  // architectures whose updater was older
};

// `previous` is null when the branch has no catalogue yet.
CatalogueResult update_catalogue(const std::string* previous, const CatalogueChange& change);

}  // namespace orn::Publish
