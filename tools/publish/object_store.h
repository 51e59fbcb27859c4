// ObjectStore: the content-addressed half of a store,
// <root>/objects/<first two hex>/<sha256>.
//
// An object's id is the SHA-256 of the file's content; the object holds that
// content gzip-compressed when that is smaller, else raw. Content that itself
// begins with the gzip magic is always wrapped, because readers decide by
// those two bytes whether to inflate, and so is content shorter than those
// two bytes, which a reader could not tell from a cut-off download.
//
// An existing object is reused when its stored size fits the content: a raw
// one must be exactly the content size (and at least two bytes), a gzip one
// must carry the content size in its trailer. With verify_existing it is
// also inflated and hashed. One that does not fit (a cut-off copy, a file
// from an older publisher) is written again. A new object is written under a
// temporary name in its final folder and then renamed, so a crash never
// leaves a half object under an id.
//
// Single-threaded. Failures throw (OSError and its file errors, GzipError,
// std::runtime_error); a failed put leaves no temporary file behind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/path.h"

namespace orn::Publish {

struct ObjectRef {
    std::string id;     // 64 lowercase hex digits
    uint64_t size = 0;  // uncompressed content size
};

struct StoreStats {
    uint64_t objects_new = 0;
    uint64_t objects_reused = 0;
    uint64_t objects_replaced = 0;  // existing but unfit; also counted as new
    uint64_t bytes_written = 0;     // object bytes on disk, after compression
    uint64_t content_bytes = 0;     // uncompressed size of every object put
};

// Sets mode 0644: temporary files start private, but a store is served by
// web servers that usually run as another user. Throws std::filesystem's error.
void make_readable_by_all(const PathString& path);

// SHA-256 and size of a file's content.
ObjectRef hash_file(const PathString& path);

class ObjectStore {
  public:
    // level: gzip level 1..9. verify_existing: hash existing objects before
    // reusing them. Nothing is created until the first put.
    ObjectStore(PathString root, int level, bool verify_existing = false);

    // Stores the file's content; returns its id and size.
    // `known` may carry a hash_file result taken just before; a file whose
    // content no longer matches it is refused ("changed while publishing").
    ObjectRef put_file(const PathString& path, const ObjectRef* known = nullptr);

    PathString object_path(const std::string& id) const;
    const StoreStats& stats() const { return stats_; }

  private:
    // Whether the stored object at `path` may stand for `ref`.
    bool fits(const PathString& path, const ObjectRef& ref) const;

    PathString root_;
    int level_;
    bool verify_existing_;
    StoreStats stats_;
};

}  // namespace orn::Publish
