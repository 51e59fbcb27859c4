// One publication: a release (and optionally an updater build) into a store.
//
// Order matters for readers of a live store: everything is read and checked
// first (nothing is written when the release, the metadata, the options or
// the previous catalogue are unusable), then the objects are written, then
// the zipdb object, and the catalogue last, replaced atomically, so a
// catalogue never names an object that is not there yet.
//
// Publications into one store take turns: each holds the store's lock
// (StoreLock) from reading the previous catalogue to writing the new one, and
// a second one waits, with a note on standard error. Failures throw
// std::runtime_error (or its subclasses) with a message for the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "object_store.h"
#include "platform/path.h"

namespace orn::Publish {

struct PublishOptions {
    PathString store;
    std::string branch;
    PathString release_dir;
    PathString metadata_file;
    std::vector<std::string> download_urls;
    std::optional<uint64_t> max_file_size, max_request_files, max_request_bytes;
    PathString updater_file;  // empty: no updater entry
    std::string updater_arch;
    std::string updater_version;
    size_t max_versions = 0;
    int level = 9;
    bool verify_existing = false;  // hash existing objects before reusing them
    PathString sign_key;           // secret key file; empty: the catalogue is not signed
    uint64_t expires_days = 30;    // the catalogue's validity from now
};

struct PublishResult {
    std::string version;
    std::string branch;
    ObjectRef zipdb;
    size_t files = 0;
    CatalogueResult catalogue;
    StoreStats stats;
};

PublishResult publish(const PublishOptions& options);

// The branch's catalogue and its detached signature in a store.
PathString catalogue_path(const PathString& store, const std::string& branch);
PathString signature_path(const PathString& store, const std::string& branch);

// "Published <version> to <branch>: ..." with objects new/reused (and
// replaced, when an existing one did not fit) and bytes.
std::string summary_line(const PublishResult& result);

// The catalogue's time stamp for now, "YYYY-MM-DDTHH:MM:SSZ" (UTC).
std::string utc_timestamp_now();

}  // namespace orn::Publish
