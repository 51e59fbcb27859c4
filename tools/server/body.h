// A response body assembled from parts (bytes held in memory, or a whole
// store file read in chunks as it is sent), so a bulk stream of many objects
// is produced with bounded memory and at most one open file (besides the
// store folder). Read strictly front to back.
// Not thread-safe: one connection reads it. The Store given to add_file must
// outlive the body, and every file part must come from the same store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace orn::Server {

class Body {
  public:
    void add_bytes(std::string bytes);
    // The store file `name` (Store::open), opened when the read reaches it.
    // It must then exist and hold `size` bytes: a missing or shorter file
    // fails the read, a longer one is cut. std::invalid_argument for a
    // store other than the one of the body's first file.
    void add_file(const Store& store, std::string name, uint64_t size);
    uint64_t size() const { return size_; }

    // Copies up to n bytes from the current position; returns the count, 0
    // at the end. Throws FileError / runtime_error when a file cannot be read
    // or turned out shorter than announced.
    size_t read(char* buffer, size_t n);

  private:
    // read() within the current part (or the next one with bytes left).
    size_t read_part(char* buffer, size_t n);

    struct Part {
        std::string bytes;
        bool file = false;  // false: the part is `bytes`
        std::string name;
        uint64_t size = 0;
    };
    std::vector<Part> parts_;
    const Store* store_ = nullptr;  // of every file part
    uint64_t size_ = 0;
    size_t current_ = 0;   // index into parts_
    uint64_t offset_ = 0;  // within the current part
    std::optional<StoreFile> file_;
    // The store folder, opened at the first file and kept while the body is
    // read: the files of one response are looked up from it.
    UniqueFd root_;
};

}  // namespace orn::Server
