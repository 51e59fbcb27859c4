// SHA-256 compression on the x86 SHA extensions (two rounds per
// sha256rnds2, message schedule by sha256msg1/msg2). Only this file is
// compiled for those instructions; callers check sha256_cpu_has_sha() first.
#include "platform/sha256.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define ZYT_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace orn::detail {

namespace {

// Four rounds of group `i` with message words `w`; then the schedule step for
// the words of later groups: `next` is finished (msg2) and `prev` started
// (msg1). Ordering matters: msg2 reads `prev` before msg1 overwrites it.
template <int i>
ZYT_SHA_TARGET inline __attribute__((always_inline)) void group(__m128i& s0, __m128i& s1, __m128i w,
                                                                __m128i& prev, __m128i& next) {
    __m128i msg =
        _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i)));
    s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
    if constexpr (i >= 3 && i <= 14) {
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(w, prev, 4)), w);
    }
    s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
    if constexpr (i >= 1 && i <= 12) prev = _mm_sha256msg1_epu32(prev, w);
}

ZYT_SHA_TARGET inline __m128i load_words(const uint8_t* p, __m128i byte_swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byte_swap);
}

}  // namespace

ZYT_SHA_TARGET void sha256_blocks_x86(uint32_t h[8], const uint8_t* data, size_t blocks) {
    const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The instructions keep the state as ABEF / CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i save0 = s0, save1 = s1;
        __m128i m0 = load_words(data, kByteSwap), m1 = load_words(data + 16, kByteSwap),
                m2 = load_words(data + 32, kByteSwap), m3 = load_words(data + 48, kByteSwap);
        group<0>(s0, s1, m0, m3, m1);
        group<1>(s0, s1, m1, m0, m2);
        group<2>(s0, s1, m2, m1, m3);
        group<3>(s0, s1, m3, m2, m0);
        group<4>(s0, s1, m0, m3, m1);
        group<5>(s0, s1, m1, m0, m2);
        group<6>(s0, s1, m2, m1, m3);
        group<7>(s0, s1, m3, m2, m0);
        group<8>(s0, s1, m0, m3, m1);
        group<9>(s0, s1, m1, m0, m2);
        group<10>(s0, s1, m2, m1, m3);
        group<11>(s0, s1, m3, m2, m0);
        group<12>(s0, s1, m0, m3, m1);
        group<13>(s0, s1, m1, m0, m2);
        group<14>(s0, s1, m2, m1, m3);
        group<15>(s0, s1, m3, m2, m0);
        s0 = _mm_add_epi32(s0, save0);
        s1 = _mm_add_epi32(s1, save1);
    }

    tmp = _mm_shuffle_epi32(s0, 0x1B);
    s1 = _mm_shuffle_epi32(s1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, s1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, tmp, 8));
}

bool sha256_cpu_has_sha() {
    // Leaf 1 reports SSE4.1, leaf 7 the SHA extensions.
    static const bool has = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & bit_SHA) != 0;
    }();
    return has;
}

}  // namespace orn::detail

#else

namespace orn::detail {

void sha256_blocks_x86(uint32_t h[8], const uint8_t* data, size_t blocks) {
    sha256_blocks_portable(h, data, blocks);
}

bool sha256_cpu_has_sha() {
    return false;
}

}  // namespace orn::detail

#endif
