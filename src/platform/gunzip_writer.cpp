#include <zlib.h>

#include <cstring>

#include "platform/inflater.h"
#include "platform/streams.h"

namespace orn {

namespace {

constexpr uInt kOutChunk = 65536;
// zlib counts input in 32-bit units; larger writes are fed in pieces.
constexpr uint64_t kMaxInChunk = 1u << 30;

enum class Mode { undecided, gzip, plain };

class ZlibInflater : public Inflater {
  public:
    ZlibInflater() {
        // windowBits 15 + 16: gzip wrapper only, 32 KiB window.
        int r = inflateInit2(&stream_, 31);
        if (r != Z_OK) throw GzipError("inflateInit2", r, stream_.msg);
        header_.extra = extra_;
        header_.extra_max = sizeof extra_;
        header_.name = name_;
        header_.name_max = sizeof name_;
        header_.comment = comment_;
        header_.comm_max = sizeof comment_;
        r = inflateGetHeader(&stream_, &header_);
        if (r != Z_OK) {
            inflateEnd(&stream_);
            throw GzipError("inflateInit2", r, stream_.msg);
        }
    }
    ~ZlibInflater() override { inflateEnd(&stream_); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    bool feed(const uint8_t* data, uint64_t n, Writer& out) override {
        while (n > 0) {
            const uint64_t piece = n < kMaxInChunk ? n : kMaxInChunk;
            if (feed_piece(data, uInt(piece), out)) return true;
            data += piece;
            n -= piece;
        }
        return false;
    }

  private:
    bool feed_piece(const uint8_t* data, uInt n, Writer& out) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = n;
        bool ended = false;
        do {
            stream_.next_out = out_;
            stream_.avail_out = kOutChunk;
            const int r = inflate(&stream_, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) throw GzipError("inflate", r, stream_.msg);
            if (const uInt produced = kOutChunk - stream_.avail_out) out.write(out_, produced);
            ended = r == Z_STREAM_END;
        } while (!ended && stream_.avail_in > 0);
        // zlib must not keep pointers into the caller's buffer.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        return ended;
    }

    z_stream stream_{};
    // zlib fills the header record while parsing; nothing reads it later, but
    // it must have room for what a header may carry.
    gz_header header_{};
    Bytef extra_[256];
    Bytef name_[256];
    Bytef comment_[512];
    Bytef out_[kOutChunk];
};

}  // namespace

std::unique_ptr<Inflater> make_zlib_inflater() {
    return std::make_unique<ZlibInflater>();
}

struct GunzipWriter::State {
    std::unique_ptr<Inflater> inflater;
    Mode mode = Mode::undecided;
    uint8_t sniff[2];
    unsigned sniff_fill = 0;
    bool ended = false;  // first member complete: the rest is dropped
};

GunzipWriter::GunzipWriter(Writer& next) : next_(next), state_(std::make_unique<State>()) {
    state_->inflater = make_isal_inflater();
    if (!state_->inflater) state_->inflater = make_zlib_inflater();
}

GunzipWriter::~GunzipWriter() = default;

void GunzipWriter::write(const void* data, uint64_t n) {
    State& s = *state_;
    auto p = static_cast<const uint8_t*>(data);
    if (s.mode == Mode::undecided) {
        const unsigned held = s.sniff_fill;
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
            // Both bytes came with this call: one write for all of it, which
            // for a small object is one system call instead of two.
            if (held == 0) {
                next_.write(data, n + 2);
                return;
            }
            next_.write(s.sniff, 2);
        }
    }
    if (s.mode == Mode::plain) {
        if (n > 0) next_.write(p, n);
        return;
    }
    inflate_chunk(p, n);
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
    if (s.inflater->feed(data, n, next_)) s.ended = true;
}

}  // namespace orn
