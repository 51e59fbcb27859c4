/*
 * Hashes and collects byte streams, and words zlib's errors. sha256_of pumps a Reader through a
 * Sha256Writer that ends in a NullWriter, so the digest is all that remains. Ask for the digest
 * only after the last write.
 */
#include "platform/streams.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace orn {

namespace {

constexpr uint32_t kReadChunk = 65536;

std::string gzip_error_text(int code, const char* stream_msg) {
    if (stream_msg && *stream_msg) return stream_msg;
    if (const char* text = zError(code); text && *text) return text;
    return "unknown error";
}

}  // namespace

GzipError::GzipError(const std::string& name, int code, const char* stream_msg)
    : std::runtime_error(name + ": (" + std::to_string(code) + ") " +
                         gzip_error_text(code, stream_msg)),
      code_(code) {}

Sha256Writer::Sha256Writer(Writer& next) : next_(next) {}

void Sha256Writer::write(const void* data, uint64_t n) {
    total_ += n;
    hash_.update(data, n);
    next_.write(data, n);
}

std::string Sha256Writer::hex_digest() {
    // finish() runs once and its text is kept, so a write after the first call still raises total_
    // but cannot change the digest returned.
    if (!finished_) {
        digest_ = Sha256::to_hex(hash_.finish());
        finished_ = true;
    }
    return digest_;
}

std::optional<std::string> sha256_of(Reader& reader, std::vector<uint8_t>& buffer,
                                     const std::atomic<bool>* stop) {
    if (buffer.empty()) buffer.resize(kReadChunk);
    NullWriter sink;
    Sha256Writer hasher(sink);
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(buffer.size(), UINT32_MAX));
    while (const uint32_t n = reader.read(buffer.data(), piece)) {
        hasher.write(buffer.data(), n);
        // Checked after hashing, so a stop seen after the last piece also gives nullopt.
        if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
    }
    return hasher.hex_digest();
}

std::string read_all(Reader& reader, uint64_t limit) {
    std::string result;
    std::string buffer(kReadChunk, '\0');
    while (limit > 0) {
        const uint32_t want = limit < kReadChunk ? uint32_t(limit) : kReadChunk;
        const uint32_t got = reader.read(buffer.data(), want);
        if (got == 0) break;
        result.append(buffer.data(), got);
        // A short chunk is the end of the data.
        if (got < kReadChunk) break;
        // Reached only after a full 64 KiB chunk, which was no more than limit, so the subtraction
        // cannot wrap.
        limit -= got;
    }
    return result;
}

}  // namespace orn
