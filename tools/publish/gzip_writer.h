// GzipWriter: deflates everything written into one gzip member and forwards
// the compressed bytes to `next` (non-owning; the caller owns every stage).
// Single-threaded. Deterministic: the gzip header carries no time and no name,
// so the same input and level always give the same bytes.
#pragma once

#include <memory>

#include "platform/streams.h"

namespace orn::Publish {

class GzipWriter : public Writer {
  public:
    // level: zlib compression level 1..9. GzipError "deflateInit2".
    GzipWriter(Writer& next, int level);
    ~GzipWriter() override;
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    // GzipError "deflate"; errors of `next` propagate.
    void write(const void* data, uint64_t n) override;
    // Writes the trailer. Must be called once, after the last write; bytes
    // written afterwards are a logic error.
    void finish();

  private:
    void pump(int flush);

    struct State;
    std::unique_ptr<State> state_;
    Writer& next_;
    bool finished_ = false;
};

}  // namespace orn::Publish
