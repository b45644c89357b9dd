#include "codecs/io/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lx {

namespace {
// 5552 is the largest run for which s2 cannot overflow 32 bits before the modulo.
constexpr size_t kNMax = 5552;

uint32_t Adler32Portable(uint32_t s1, uint32_t s2, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t k = n < kNMax ? n : kNMax;
        n -= k;
        while (k >= 8) {
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1;
            s1 += p[5]; s2 += s1;
            s1 += p[6]; s2 += s1;
            s1 += p[7]; s2 += s1;
            p += 8;
            k -= 8;
        }
        while (k--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    return s2 << 16 | s1;
}
}  // namespace

uint32_t Adler32UpdateBlock(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#if defined(__SSE2__)
    // Runs of 16-byte blocks: the byte sums by psadbw, the weighted sums (16 for the
    // first byte of a block down to 1 for its last) by pmaddwd, and the sum of the
    // byte sums before each block, which counts 16 times for each later block.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        size_t k = (n < kNMax ? n : kNMax) & ~size_t{15};
        n -= k;
        const uint64_t blocks = k / 16;
        __m128i sums = zero, before = zero, weighted = zero;
        for (uint64_t b = 0; b < blocks; ++b, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        auto total = [](__m128i x) {
            uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), x);
            return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        };
        const uint64_t byteSum = total(sums);
        const uint64_t s2Long = s2 + uint64_t{s1} * k + 16 * total(before) + total(weighted);
        s1 = static_cast<uint32_t>((s1 + byteSum) % 65521);
        s2 = static_cast<uint32_t>(s2Long % 65521);
    }
#endif
    return Adler32Portable(s1, s2, p, n);
}

}  // namespace lx
