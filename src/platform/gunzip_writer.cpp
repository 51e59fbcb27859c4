#include <zlib.h>

#include <cstring>

#include "platform/streams.h"

namespace orn {

namespace {

constexpr uInt kOutChunk = 65536;
// zlib counts input in 32-bit units; larger writes are fed in pieces.
constexpr uint64_t kMaxInChunk = 1u << 30;

enum class Mode { undecided, gzip, plain };

}  // namespace

struct GunzipWriter::State {
    z_stream stream{};
    // zlib fills the header record while parsing; nothing reads it later, but
    // it must have room for what a header may carry.
    gz_header header{};
    Bytef extra[256];
    Bytef name[256];
    Bytef comment[512];
    Mode mode = Mode::undecided;
    uint8_t sniff[2];
    unsigned sniff_fill = 0;
    bool ended = false;  // first member complete: the rest is dropped
    Bytef out[kOutChunk];
};

GunzipWriter::GunzipWriter(Writer& next) : next_(next), state_(std::make_unique<State>()) {
    State& s = *state_;
    // windowBits 15 + 16: gzip wrapper only, 32 KiB window.
    int r = inflateInit2(&s.stream, 31);
    if (r != Z_OK) throw GzipError("inflateInit2", r, s.stream.msg);
    s.header.extra = s.extra;
    s.header.extra_max = sizeof s.extra;
    s.header.name = s.name;
    s.header.name_max = sizeof s.name;
    s.header.comment = s.comment;
    s.header.comm_max = sizeof s.comment;
    r = inflateGetHeader(&s.stream, &s.header);
    if (r != Z_OK) {
        inflateEnd(&s.stream);
        throw GzipError("inflateInit2", r, s.stream.msg);
    }
}

GunzipWriter::~GunzipWriter() {
    inflateEnd(&state_->stream);
}

void GunzipWriter::write(const void* data, uint64_t n) {
    State& s = *state_;
    auto p = static_cast<const uint8_t*>(data);
    if (s.mode == Mode::undecided) {
        while (s.sniff_fill < 2 && n > 0) {
            s.sniff[s.sniff_fill++] = *p++;
            --n;
        }
        if (s.sniff_fill < 2) return;
        if (s.sniff[0] == 0x1F && s.sniff[1] == 0x8B) {
            s.mode = Mode::gzip;
            inflate_chunk(s.sniff, 2);
        } else {
            s.mode = Mode::plain;
            next_.write(s.sniff, 2);
        }
    }
    if (s.mode == Mode::plain) {
        if (n > 0) next_.write(p, n);
        return;
    }
    while (n > 0) {
        const uint64_t piece = n < kMaxInChunk ? n : kMaxInChunk;
        inflate_chunk(p, piece);
        p += piece;
        n -= piece;
    }
}

void GunzipWriter::finish() {
    State& s = *state_;
    if (s.mode != Mode::undecided) return;
    // Too short for a gzip header: it can only be a plain body.
    s.mode = Mode::plain;
    if (s.sniff_fill > 0) next_.write(s.sniff, s.sniff_fill);
}

void GunzipWriter::inflate_chunk(const uint8_t* data, uint64_t n) {
    State& s = *state_;
    if (n == 0 || s.ended) return;
    s.stream.next_in = const_cast<Bytef*>(data);
    s.stream.avail_in = uInt(n);
    do {
        s.stream.next_out = s.out;
        s.stream.avail_out = kOutChunk;
        const int r = inflate(&s.stream, Z_SYNC_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) throw GzipError("inflate", r, s.stream.msg);
        if (const uInt produced = kOutChunk - s.stream.avail_out) next_.write(s.out, produced);
        if (r == Z_STREAM_END) {
            s.ended = true;
            break;
        }
    } while (s.stream.avail_in > 0);
    // zlib must not keep pointers into the caller's buffer.
    s.stream.next_in = nullptr;
    s.stream.avail_in = 0;
}

}  // namespace orn
