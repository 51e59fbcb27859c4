// A response body assembled from parts (bytes held in memory, or a whole
// file read in chunks as it is sent), so a bulk stream of many objects is
// produced with bounded memory. Read strictly front to back.
// Not thread-safe: one connection reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/streams.h"

namespace orn::Server {

class Body {
  public:
    void add_bytes(std::string bytes);
    // The file must hold `size` bytes when it is read; a shorter file fails
    // the read, a longer one is cut.
    void add_file(PathString path, uint64_t size);
    uint64_t size() const { return size_; }

    // Copies up to n bytes from the current position; returns the count, 0
    // at the end. Throws FileError / runtime_error when a file cannot be read
    // or turned out shorter than announced.
    size_t read(char* buffer, size_t n);

  private:
    struct Part {
        std::string bytes;
        PathString path;  // empty: the part is `bytes`
        uint64_t size = 0;
    };
    std::vector<Part> parts_;
    uint64_t size_ = 0;
    size_t current_ = 0;   // index into parts_
    uint64_t offset_ = 0;  // within the current part
    std::unique_ptr<FileReader> reader_;
};

}  // namespace orn::Server
