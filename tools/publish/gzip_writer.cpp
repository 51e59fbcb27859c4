/*
 * Compresses a byte stream through zlib and hands each filled piece of output to the next writer.
 * Both write() and finish() set up the input and leave the deflate loop to pump(). The output is a
 * complete gzip member only after finish(); destroying the writer just releases zlib's memory.
 */
#include "gzip_writer.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace orn::Publish {

struct GzipWriter::State {
    z_stream z{};
    std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);
};

GzipWriter::GzipWriter(Writer& next, int level) : state_(std::make_unique<State>()), next_(next) {
    // 15 + 16: the largest window, wrapped as gzip rather than raw zlib.
    int rc = deflateInit2(&state_->z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw GzipError("deflateInit2", rc, state_->z.msg);
}

GzipWriter::~GzipWriter() {
    deflateEnd(&state_->z);
}

void GzipWriter::write(const void* data, uint64_t n) {
    if (finished_) throw std::logic_error("GzipWriter: write after finish");
    auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // avail_in is 32 bits wide; feed large buffers in slices.
        uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        state_->z.next_in = const_cast<unsigned char*>(p);
        state_->z.avail_in = chunk;
        pump(Z_NO_FLUSH);
        p += chunk;
        n -= chunk;
    }
}

void GzipWriter::finish() {
    if (finished_) throw std::logic_error("GzipWriter: finished twice");
    state_->z.next_in = nullptr;
    state_->z.avail_in = 0;
    pump(Z_FINISH);
    // Set only once the trailer has gone out, so it stays false if pump() throws.
    finished_ = true;
}

void GzipWriter::pump(int flush) {
    z_stream& z = state_->z;
    for (;;) {
        z.next_out = state_->out.data();
        z.avail_out = static_cast<uInt>(state_->out.size());
        int rc = deflate(&z, flush);
        // Z_BUF_ERROR is let through: it only means that no progress was possible, as when the
        // previous round filled the buffer exactly.
        if (rc == Z_STREAM_ERROR) throw GzipError("deflate", rc, z.msg);
        size_t produced = state_->out.size() - z.avail_out;
        if (produced > 0) next_.write(state_->out.data(), produced);
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END) return;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            return;
        }
    }
}

}  // namespace orn::Publish
