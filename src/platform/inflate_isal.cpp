// ISA-L's inflate behind GunzipWriter. ISA-L decodes the deflate body and
// keeps the CRC of the output; the gzip header and the trailer are handled
// here, so that every fault carries the same zlib code and text as the zlib
// path (ISA-L folds a wrong CRC and a wrong length into one code).
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/inflater.h"

#if defined(ZYT_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace orn {

#if defined(ZYT_HAVE_ISAL)

namespace {

constexpr uint32_t kOutChunk = 65536;
// ISA-L counts input in 32-bit units; larger writes are fed in pieces.
constexpr uint64_t kMaxInChunk = 1u << 30;

// gzip header flags.
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;

[[noreturn]] void fail(const char* text) {
    throw GzipError("inflate", Z_DATA_ERROR, text);
}

const char* isal_text(int code) {
    switch (code) {
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid literal/length code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        default:
            return "invalid deflate data";
    }
}

class IsalInflater : public Inflater {
  public:
    IsalInflater() {
        isal_inflate_init(&state_);
        // The body only: the CRC of the output is kept, nothing is checked.
        state_.crc_flag = ISAL_GZIP_NO_HDR;
    }

    bool feed(const uint8_t* data, uint64_t n, Writer& out) override {
        while (n > 0) {
            uint64_t used = 0;
            switch (stage_) {
                case Stage::header:
                    used = parse_header(data, n);
                    break;
                case Stage::body:
                    used = inflate_body(data, n, out);
                    break;
                case Stage::trailer:
                    used = collect_trailer(data, n);
                    break;
                case Stage::done:
                    return true;
            }
            data += used;
            n -= used;
            if (stage_ == Stage::done) return true;
        }
        return false;
    }

  private:
    enum class Stage { header, body, trailer, done };
    // Header fields in the order they appear.
    enum class Field { fixed, extra_length, extra, name, comment, hcrc, end };

    // Consumes header bytes one at a time: headers are tiny and may arrive
    // one byte per write.
    uint64_t parse_header(const uint8_t* data, uint64_t n) {
        uint64_t used = 0;
        while (used < n && field_ != Field::end) {
            const uint8_t b = data[used++];
            if (field_ != Field::hcrc) header_crc_ = crc32(header_crc_, &b, 1);
            take_header_byte(b);
        }
        if (field_ == Field::end) stage_ = Stage::body;
        return used;
    }

    void take_header_byte(uint8_t b) {
        switch (field_) {
            case Field::fixed:
                // Magic (2), method, flags, time (4), extra flags, OS.
                if (fill_ == 2 && b != Z_DEFLATED) fail("unknown compression method");
                if (fill_ == 3) {
                    if (b & kFlagReserved) fail("unknown header flags set");
                    flags_ = b;
                }
                if (++fill_ == 10) next_field(Field::extra_length);
                break;
            case Field::extra_length:
                extra_left_ |= uint32_t(b) << (8 * fill_);
                if (++fill_ == 2) next_field(Field::extra);
                break;
            case Field::extra:
                if (--extra_left_ == 0) next_field(Field::name);
                break;
            case Field::name:
                if (b == 0) next_field(Field::comment);
                break;
            case Field::comment:
                if (b == 0) next_field(Field::hcrc);
                break;
            case Field::hcrc:
                stored_hcrc_ |= uint32_t(b) << (8 * fill_);
                if (++fill_ == 2) {
                    if (stored_hcrc_ != (header_crc_ & 0xFFFF)) fail("header crc mismatch");
                    next_field(Field::end);
                }
                break;
            case Field::end:
                break;
        }
    }

    // Moves on to `f`, skipping the optional fields the flags leave out.
    void next_field(Field f) {
        fill_ = 0;
        if (f == Field::extra_length && !(flags_ & kFlagExtra)) f = Field::name;
        if (f == Field::extra && extra_left_ == 0) f = Field::name;
        if (f == Field::name && !(flags_ & kFlagName)) f = Field::comment;
        if (f == Field::comment && !(flags_ & kFlagComment)) f = Field::hcrc;
        if (f == Field::hcrc && !(flags_ & kFlagHcrc)) f = Field::end;
        field_ = f;
    }

    uint64_t inflate_body(const uint8_t* data, uint64_t n, Writer& out) {
        const uint32_t piece = uint32_t(n < kMaxInChunk ? n : kMaxInChunk);
        state_.next_in = const_cast<uint8_t*>(data);
        state_.avail_in = piece;
        for (;;) {
            state_.next_out = out_;
            state_.avail_out = kOutChunk;
            const int r = isal_inflate(&state_);
            if (r < 0) fail(isal_text(r));
            if (const uint32_t produced = kOutChunk - state_.avail_out) out.write(out_, produced);
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                start_trailer();
                break;
            }
            // Output not full and input gone: the rest is in the next write.
            if (state_.avail_in == 0 && state_.avail_out != 0) break;
        }
        const uint64_t used = piece - state_.avail_in;
        // ISA-L must not keep pointers into the caller's buffer.
        state_.next_in = nullptr;
        state_.avail_in = 0;
        return used;
    }

    // ISA-L has read ahead past the end of the body into its bit buffer:
    // those whole bytes (after the padding to a byte boundary) start the
    // trailer.
    void start_trailer() {
        stage_ = Stage::trailer;
        uint64_t bits = state_.read_in;
        const int length = state_.read_in_length;
        bits >>= length % 8;
        for (int i = 0; i < length / 8 && trailer_fill_ < 8; ++i, bits >>= 8) {
            trailer_[trailer_fill_++] = uint8_t(bits & 0xFF);
        }
        check_trailer();
    }

    uint64_t collect_trailer(const uint8_t* data, uint64_t n) {
        uint64_t used = 0;
        while (used < n && trailer_fill_ < 8) trailer_[trailer_fill_++] = data[used++];
        check_trailer();
        return used;
    }

    // CRC-32 of the output, then its length modulo 2^32, both little-endian.
    // Each is checked as soon as its bytes are in, as zlib does, so a wrong
    // checksum before a cut-off length fails here too.
    void check_trailer() {
        auto word = [&](int at) {
            return uint32_t(trailer_[at]) | uint32_t(trailer_[at + 1]) << 8 |
                   uint32_t(trailer_[at + 2]) << 16 | uint32_t(trailer_[at + 3]) << 24;
        };
        if (trailer_fill_ < 4) return;
        if (word(0) != state_.crc) fail("incorrect data check");
        if (trailer_fill_ < 8) return;
        if (word(4) != state_.total_out) fail("incorrect length check");
        stage_ = Stage::done;
    }

    inflate_state state_;
    Stage stage_ = Stage::header;
    Field field_ = Field::fixed;
    unsigned fill_ = 0;  // bytes taken of the current fixed-size field
    uint8_t flags_ = 0;
    uint32_t extra_left_ = 0;
    uLong header_crc_ = crc32(0, nullptr, 0);
    uint32_t stored_hcrc_ = 0;
    uint8_t trailer_[8];
    unsigned trailer_fill_ = 0;
    uint8_t out_[kOutChunk];
};

}  // namespace

std::unique_ptr<Inflater> make_isal_inflater() {
    const char* choice = std::getenv("ZYT_GUNZIP");
    if (choice && std::string_view(choice) == "zlib") return nullptr;
    return std::make_unique<IsalInflater>();
}

#else

std::unique_ptr<Inflater> make_isal_inflater() {
    return nullptr;
}

#endif

}  // namespace orn
