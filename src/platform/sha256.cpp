/*
 * Turns a byte stream of any length into a SHA-256 digest. update() gathers partial blocks in
 * block_ and sends whole ones to compress(), which picks the CPU's instructions or the portable
 * rounds; finish() pads what is left and compresses it the same way. Between calls fill_ stays
 * below 64, and compressed_ + fill_ is the message length that finish() needs. One process-wide
 * atomic flag can force the portable path for all objects.
 */
#include "platform/sha256.h"

#include <atomic>
#include <cstring>

namespace orn {

namespace detail {

// The header's extern declaration gives this const table external linkage, so the x86 code can
// read it too.
const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// n must be from 1 to 31, since shifting a 32-bit value by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Each byte is widened before the shift, because it would otherwise promote to int, where 0x80 <<
// 24 does not fit. Bytes 61 62 63 80 (hex) load as 0x61626380 on any host byte order.
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// One round; the caller rotates the roles of the eight working variables
// instead of moving them.
#define ZYT_SHA256_ROUND(a, b, c, d, e, f, g, h, k, wi)                                           \
    do {                                                                                          \
        const uint32_t t1 =                                                                       \
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + (k) + (wi);      \
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                  \
        h = t1 + t2;                                                                              \
    } while (0)

// Eight rounds starting at round i, message words from the 16-word window.
#define ZYT_SHA256_ROUNDS8(i, W)                                             \
    do {                                                                     \
        ZYT_SHA256_ROUND(a, b, c, d, e, f, g, h, kSha256K[i + 0], W(i + 0)); \
        ZYT_SHA256_ROUND(h, a, b, c, d, e, f, g, kSha256K[i + 1], W(i + 1)); \
        ZYT_SHA256_ROUND(g, h, a, b, c, d, e, f, kSha256K[i + 2], W(i + 2)); \
        ZYT_SHA256_ROUND(f, g, h, a, b, c, d, e, kSha256K[i + 3], W(i + 3)); \
        ZYT_SHA256_ROUND(e, f, g, h, a, b, c, d, kSha256K[i + 4], W(i + 4)); \
        ZYT_SHA256_ROUND(d, e, f, g, h, a, b, c, kSha256K[i + 5], W(i + 5)); \
        ZYT_SHA256_ROUND(c, d, e, f, g, h, a, b, kSha256K[i + 6], W(i + 6)); \
        ZYT_SHA256_ROUND(b, c, d, e, f, g, h, a, kSha256K[i + 7], W(i + 7)); \
    } while (0)

void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        // Rounds 16..63 extend the schedule in place in a 16-word window.
#define ZYT_W_LOAD(i) w[i]
// Word i takes the slot of word i - 16, so += adds to the old value: for i = 16, w[0] is updated
// from w[14], w[9] and w[1]. This has a side effect, so the round macro must use its wi argument
// exactly once and the rounds must run in ascending order.
#define ZYT_W_NEXT(i)                                                                    \
    (w[(i)&15] +=                                                                        \
     (rotr(w[((i)-2) & 15], 17) ^ rotr(w[((i)-2) & 15], 19) ^ (w[((i)-2) & 15] >> 10)) + \
     w[((i)-7) & 15] +                                                                   \
     (rotr(w[((i)-15) & 15], 7) ^ rotr(w[((i)-15) & 15], 18) ^ (w[((i)-15) & 15] >> 3)))
        // After eight rounds the names a to h are back in their first roles, so groups can follow
        // one another and the sums below match up.
        ZYT_SHA256_ROUNDS8(0, ZYT_W_LOAD);
        ZYT_SHA256_ROUNDS8(8, ZYT_W_LOAD);
        for (int i = 16; i < 64; i += 16) {
            ZYT_SHA256_ROUNDS8(i, ZYT_W_NEXT);
            ZYT_SHA256_ROUNDS8(i + 8, ZYT_W_NEXT);
        }
#undef ZYT_W_LOAD
#undef ZYT_W_NEXT

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef ZYT_SHA256_ROUNDS8
#undef ZYT_SHA256_ROUND

}  // namespace detail

namespace {

std::atomic<bool> g_force_portable{false};

// The CPU is asked once, on the first call, but the flag is read on each call. A switch therefore
// takes effect from the next call on, and h has the same layout for both paths.
void compress(uint32_t h[8], const uint8_t* data, size_t blocks) {
    static const bool has_sha = detail::sha256_cpu_has_sha();
    if (has_sha && !g_force_portable.load(std::memory_order_relaxed)) {
        detail::sha256_blocks_x86(h, data, blocks);
    } else {
        detail::sha256_blocks_portable(h, data, blocks);
    }
}

}  // namespace

void sha256_force_portable(bool force) {
    g_force_portable.store(force);
}

// Repeats the condition in compress(), so the two have to change together.
bool sha256_uses_cpu_extensions() {
    return detail::sha256_cpu_has_sha() && !g_force_portable.load();
}

void Sha256::reset() {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(h_, kInit, sizeof h_);
    fill_ = 0;
    compressed_ = 0;
}

// Tops up a waiting partial block, compresses whole blocks in place, then keeps the rest. With
// fill_ = 10 and n = 200, 54 bytes complete the block, 128 go straight from the caller's buffer
// and 18 are stored.
void Sha256::update(const void* data, uint64_t n) {
    auto p = static_cast<const uint8_t*>(data);
    if (fill_ > 0) {
        uint64_t take = 64 - fill_ < n ? 64 - fill_ : n;
        std::memcpy(block_ + fill_, p, take);
        fill_ += uint32_t(take);
        p += take;
        n -= take;
        // Still short of a block means the input is used up, so there is nothing left for the
        // steps below.
        if (fill_ < 64) return;
        compress(h_, block_, 1);
        compressed_ += 64;
        fill_ = 0;
    }
    if (uint64_t blocks = n / 64) {
        compress(h_, p, size_t(blocks));
        compressed_ += blocks * 64;
        p += blocks * 64;
        n -= blocks * 64;
    }
    if (n > 0) {
        std::memcpy(block_, p, n);
        fill_ = uint32_t(n);
    }
}

Sha256::Digest Sha256::finish() {
    // Taken before padding, as the length field counts message bits only.
    const uint64_t bits = (compressed_ + fill_) * 8;
    uint8_t tail[128] = {};
    std::memcpy(tail, block_, fill_);
    // fill_ is at most 63, so this byte fits in the first block. With 55 bytes waiting, 55 + 9 =
    // 64 fills one block exactly; with 56 the length moves to a second block and the zeros of tail
    // fill the gap.
    tail[fill_] = 0x80;
    // Room for the 0x80 byte and the 8-byte length, in one block or two.
    const size_t len = fill_ + 9 <= 64 ? 64 : 128;
    // Writes the length big-endian into the last eight bytes, low byte last: for "abc" bits is 24,
    // so tail[63] becomes 0x18.
    for (int i = 0; i < 8; ++i) tail[len - 1 - i] = uint8_t(bits >> (8 * i));
    compress(h_, tail, len / 64);
    // h_ now includes the padding and compressed_ keeps the old count, so clearing fill_ alone
    // does not ready the object for a new message.
    fill_ = 0;

    Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(h_[i] >> 24);
        out[4 * i + 1] = uint8_t(h_[i] >> 16);
        out[4 * i + 2] = uint8_t(h_[i] >> 8);
        out[4 * i + 3] = uint8_t(h_[i]);
    }
    return out;
}

std::string Sha256::to_hex(const Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace orn
