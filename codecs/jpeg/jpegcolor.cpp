/*
 * Converts JPEG YCbCr samples to interleaved blue, green, red bytes, with the long double formulas
 * as the reference. The fast paths add Y to precomputed rounded chroma offsets and clamp. This
 * gives the reference result whenever the chroma term is not an exact half, and half-way cases
 * fall back to the reference functions. YCbCrTables builds the offsets once and the portable row
 * loops read them. On x86-64 the dispatchers pick AVX2 versions that compute the same offsets in
 * vector lanes.
 */
#include "codecs/jpeg/jpegcolor.h"

#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lx {

namespace {

// Out-of-range results are clamped, not wrapped: -3.2 gives 0 and 300.7 gives 255. The fast paths
// are measured against these results.
inline uint8_t RoundClamp(long double v) {
    long r = std::lrintl(v);  // the default rounding mode: halves to even
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

}  // namespace

uint8_t YCbCrToRed(uint8_t y, uint8_t cb, uint8_t cr) {
    return RoundClamp(static_cast<long double>(y) + 1.402L * (static_cast<long double>(cr) - 128));
}

uint8_t YCbCrToGreen(uint8_t y, uint8_t cb, uint8_t cr) {
    return RoundClamp(static_cast<long double>(y) - 0.34414L * (static_cast<long double>(cb) - 128) -
                      0.71414L * (static_cast<long double>(cr) - 128));
}

uint8_t YCbCrToBlue(uint8_t y, uint8_t cb, uint8_t cr) {
    return RoundClamp(static_cast<long double>(y) + 1.772L * (static_cast<long double>(cb) - 128));
}

uint8_t RgbToY(uint8_t r, uint8_t g, uint8_t b) {
    return RoundClamp(0.299L * r + 0.587L * g + 0.114L * b);
}

uint8_t RgbToCb(uint8_t r, uint8_t g, uint8_t b) {
    return RoundClamp(-0.1687L * r - 0.3313L * g + 0.5L * b + 128);
}

uint8_t RgbToCr(uint8_t r, uint8_t g, uint8_t b) {
    return RoundClamp(0.5L * r - 0.4187L * g - 0.0813L * b + 128);
}

namespace jpegcolor {

const TYCbCrTables& YCbCrTables() {
    // Built on the first call and kept for the life of the process; the function-local static
    // makes the construction run once even with concurrent callers.
    static const TYCbCrTables* tables = [] {
        auto* t = new TYCbCrTables;
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < 256; ++c) {
                t->Red[y * 256 + c] = YCbCrToRed(static_cast<uint8_t>(y), 0, static_cast<uint8_t>(c));
                t->Blue[y * 256 + c] = YCbCrToBlue(static_cast<uint8_t>(y), static_cast<uint8_t>(c), 0);
            }
        // Green keeps the two chroma products in units of 1/100000. They are summed per pair
        // below, so each pair's offset is rounded only once.
        for (int c = 0; c < 256; ++c) {
            t->GreenCb[c] = -34414 * (c - 128);
            t->GreenCr[c] = -71414 * (c - 128);
        }
        // Offsets in 1/1000 (red, blue) and 1/100000 (green), rounded; exact halves are ties.
        auto offset = [](int32_t n, int32_t unit) -> int16_t {
            // Adding 512 units makes the dividend positive for every input here (green reaches
            // about 13.5 million against 51.2 million), so integer division floors and q - 512 is
            // floor(n/unit + 1/2). For red with c = 130: n = 2804, shifted = 515304, q = 515,
            // giving offset 3 for 2.804.
            int32_t shifted = n + unit / 2 + 512 * unit;  // positive
            int32_t q = shifted / unit;
            // A zero remainder means n/unit ends in exactly .5. There the reference rounds y +
            // offset to even, so the result depends on whether y is odd and no single offset fits.
            // For blue with c = 253: n = 221500, shifted = 734000, remainder 0.
            if (shifted - q * unit == 0) return TYCbCrTables::Tie;
            return static_cast<int16_t>(q - 512);
        };
        for (int c = 0; c < 256; ++c) {
            t->RedOffset[c] = offset(1402 * (c - 128), 1000);
            t->BlueOffset[c] = offset(1772 * (c - 128), 1000);
        }
        for (int cb = 0; cb < 256; ++cb)
            for (int cr = 0; cr < 256; ++cr) {
                int16_t g = offset(t->GreenCb[cb] + t->GreenCr[cr], 100000);
                // The green entry carries the ties of all three channels, so the row loops test
                // only that entry.
                bool tie = g == TYCbCrTables::Tie || t->RedOffset[cr] == TYCbCrTables::Tie || t->BlueOffset[cb] == TYCbCrTables::Tie;
                t->GreenOffset[cb * 256 + cr] = tie ? TYCbCrTables::Tie : g;
            }
        // Index v holds v - 384 clamped to 0..255. The converters offset the pointer by 384, so Y
        // (0..255) plus any offset (-227 to 225) stays inside the 1024 entries.
        for (int v = 0; v < 1024; ++v) t->Clamp[v] = static_cast<uint8_t>(v < 384 ? 0 : v > 384 + 255 ? 255 : v - 384);
        return t;
    }();
    return *tables;
}

void ConvertYCbCrRowPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    const TYCbCrTables& t = YCbCrTables();
    const uint8_t* clamp = t.Clamp + 384;
    for (int32_t x = 0; x < count; ++x, bgr += 3) {
        int32_t yy = y[x];
        uint8_t b = cb[x], r = cr[x];
        int32_t bo = t.BlueOffset[b], go = t.GreenOffset[b * 256 + r], ro = t.RedOffset[r];
        // A tie in any channel sends all three of this pixel's values to the reference functions.
        if (__builtin_expect(go == TYCbCrTables::Tie, 0)) {
            bgr[0] = YCbCrToBlue(static_cast<uint8_t>(yy), b, r);
            bgr[1] = YCbCrToGreen(static_cast<uint8_t>(yy), b, r);
            bgr[2] = YCbCrToRed(static_cast<uint8_t>(yy), b, r);
            continue;
        }
        bgr[0] = clamp[yy + bo];
        bgr[1] = clamp[yy + go];
        bgr[2] = clamp[yy + ro];
    }
}

// Each chroma sample serves a pixel pair: index x/2 serves pixels x and x+1. An odd count leaves
// the last pair with one pixel (n = 1).
void ConvertYCbCrRowHalfPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    const TYCbCrTables& t = YCbCrTables();
    const uint8_t* clamp = t.Clamp + 384;
    for (int32_t x = 0; x < count; x += 2, bgr += 6) {
        uint8_t b = cb[x >> 1], r = cr[x >> 1];
        int32_t bo = t.BlueOffset[b], go = t.GreenOffset[b * 256 + r], ro = t.RedOffset[r];
        int32_t n = count - x < 2 ? 1 : 2;
        if (__builtin_expect(go == TYCbCrTables::Tie, 0)) {
            for (int32_t i = 0; i < n; ++i) {
                uint8_t yy = y[x + i];
                bgr[3 * i] = YCbCrToBlue(yy, b, r);
                bgr[3 * i + 1] = YCbCrToGreen(yy, b, r);
                bgr[3 * i + 2] = YCbCrToRed(yy, b, r);
            }
            continue;
        }
        int32_t y0 = y[x];
        bgr[0] = clamp[y0 + bo];
        bgr[1] = clamp[y0 + go];
        bgr[2] = clamp[y0 + ro];
        if (n == 2) {
            int32_t y1 = y[x + 1];
            bgr[3] = clamp[y1 + bo];
            bgr[4] = clamp[y1 + go];
            bgr[5] = clamp[y1 + ro];
        }
    }
}

#if defined(__x86_64__)

namespace {

#define LX_AVX2 __attribute__((target("avx2")))

// Byte shuffles that interleave 16 blue, 16 green and 16 red bytes into 48
// bytes of pixels: Mask[k][c] picks channel c's bytes of output piece k.
struct TInterleaveMasks {
    alignas(16) uint8_t Mask[3][3][16];
    constexpr TInterleaveMasks() : Mask() {
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int t = 0; t < 16; ++t) {
                    const int j = 16 * k + t;
                    // 0x80 makes the byte shuffle write zero, so OR-ing the three shuffles fills
                    // each output byte from exactly one channel. Output byte 4 (piece 0, t = 4)
                    // has 4 % 3 = 1, green, and 4 / 3 = 1: pixel 1's green.
                    Mask[k][c][t] = j % 3 == c ? static_cast<uint8_t>(j / 3) : 0x80;
                }
    }
};
constexpr TInterleaveMasks kInterleave;

LX_AVX2 inline void Interleave3(__m128i b, __m128i g, __m128i r, uint8_t* out) {
    for (int k = 0; k < 3; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kInterleave.Mask[k]);
        __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(m)), _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                                 _mm_shuffle_epi8(r, _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
}

// round(n / unit) for whole numbers n, |n| + unit below 2^24, in float lanes:
// the estimate of the quotient is corrected by its exact remainder. Exact
// halves (remainder 0 after adding half a unit) are marked in tie.
LX_AVX2 inline __m256i RoundedQuotient(__m256 n, float unit, __m256& tie) {
    const __m256 u = _mm256_set1_ps(unit);
    const __m256 f = _mm256_add_ps(n, _mm256_set1_ps(unit / 2));
    // The reciprocal multiply may be one off from floor(f/unit). The remainder is exact because
    // every value is a whole number under 2^24, and the two corrections that follow bring it into
    // [0, unit).
    __m256 q = _mm256_floor_ps(_mm256_mul_ps(f, _mm256_set1_ps(1.0f / unit)));
    __m256 rem = _mm256_sub_ps(f, _mm256_mul_ps(q, u));
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 low = _mm256_cmp_ps(rem, zero, _CMP_LT_OQ);
    q = _mm256_sub_ps(q, _mm256_and_ps(low, one));
    rem = _mm256_add_ps(rem, _mm256_and_ps(low, u));
    const __m256 high = _mm256_cmp_ps(rem, u, _CMP_GE_OQ);
    q = _mm256_add_ps(q, _mm256_and_ps(high, one));
    rem = _mm256_sub_ps(rem, _mm256_and_ps(high, u));
    // OR-ed in rather than assigned, so one mask gathers the halves of both calls in
    // ChromaOffsets.
    tie = _mm256_or_ps(tie, _mm256_cmp_ps(rem, zero, _CMP_EQ_OQ));
    return _mm256_cvttps_epi32(q);
}

// The offsets added to Y for 16 chroma pairs (as the tables hold them), 16-bit
// lanes in order; false when one of the pairs is an exact half-way case. Red
// and blue: d + round(0.402 d) and d + round(0.772 d) with the fractions in
// 15-bit fixed point, whose error (below 0.0011) stays under the distance of
// the exact products from a half (at least 0.002; for blue the halves at
// d = +-125 are the ties). Green: exactly in float lanes.
LX_AVX2 inline bool ChromaOffsets(const uint8_t* cb, const uint8_t* cr, __m256i& blue, __m256i& green, __m256i& red) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i db = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
    const __m256i dr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
    // mulhrs gives (a * b + 2^14) >> 15, a rounded product with the fraction; adding d back makes
    // up the whole coefficient.
    red = _mm256_add_epi16(dr, _mm256_mulhrs_epi16(dr, _mm256_set1_epi16(13173)));
    blue = _mm256_add_epi16(db, _mm256_mulhrs_epi16(db, _mm256_set1_epi16(25297)));
    __m256i ties = _mm256_or_si256(_mm256_cmpeq_epi16(db, _mm256_set1_epi16(125)), _mm256_cmpeq_epi16(db, _mm256_set1_epi16(-125)));
    __m256 tie = _mm256_setzero_ps();
    __m256i g[2];
    for (int h = 0; h < 2; ++h) {
        const __m256 fb = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(db, 1) : _mm256_castsi256_si128(db)));
        const __m256 fr = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(dr, 1) : _mm256_castsi256_si128(dr)));
        // The products and their sum are whole numbers below 13.6 million in magnitude, so float
        // holds them exactly and the rounding matches the table's integer rounding.
        const __m256 gn = _mm256_sub_ps(_mm256_mul_ps(fb, _mm256_set1_ps(-34414.0f)), _mm256_mul_ps(fr, _mm256_set1_ps(71414.0f)));
        g[h] = RoundedQuotient(gn, 100000.0f, tie);
    }
    // packs works per 128-bit half, leaving quarters g0 low, g1 low, g0 high, g1 high. The 0xD8
    // permute takes quarters 0, 2, 1, 3, so the 16 lanes follow pixel order.
    green = _mm256_permute4x64_epi64(_mm256_packs_epi32(g[0], g[1]), 0xD8);
    return _mm256_movemask_ps(tie) == 0 && _mm256_movemask_epi8(ties) == 0;
}

// Y plus an offset, clamped, for 16 pixels: the bytes in order.
LX_AVX2 inline __m128i AddClamp(__m256i y16, __m256i offset) {
    // Unsigned saturation in the pack does the 0..255 clamp. The pack also splits by 128-bit half,
    // and the permute gathers the 16 result bytes into the low half.
    const __m256i v = _mm256_packus_epi16(_mm256_add_epi16(y16, offset), _mm256_setzero_si256());
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0xD8));
}

LX_AVX2 void ConvertYCbCrRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m256i b, g, r;
        // A group with any tie is redone by the portable loop, which resolves each pixel exactly.
        if (!ChromaOffsets(cb + x, cr + x, b, g, r)) {
            ConvertYCbCrRowPortable(y + x, cb + x, cr + x, bgr + 3 * x, 16);
            continue;
        }
        const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        Interleave3(AddClamp(y16, b), AddClamp(y16, g), AddClamp(y16, r), bgr + 3 * x);
    }
    if (x < count) ConvertYCbCrRowPortable(y + x, cb + x, cr + x, bgr + 3 * x, count - x);
}

// Each offset for two pixels: pixels 0 .. 15 and 16 .. 31 of 16 chroma pairs.
LX_AVX2 inline void Doubled(__m256i o, __m256i& first, __m256i& second) {
    // Unpacking a vector with itself doubles each lane per 128-bit half. lo holds offsets 0-3 and
    // 8-11 and hi holds 4-7 and 12-15, so the two lane permutes yield offsets 0-7 and 8-15, each
    // twice.
    const __m256i lo = _mm256_unpacklo_epi16(o, o), hi = _mm256_unpackhi_epi16(o, o);
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// One or two rows (row1 may be null) sharing their chroma rows.
LX_AVX2 void ConvertYCbCrRowsHalfAvx2(const uint8_t* row0, const uint8_t* row1, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr0,
                                      uint8_t* bgr1, int32_t count) {
    int32_t x = 0;
    // Each step covers 32 pixels with 16 chroma pairs. x stays a multiple of 32, so x/2 indexes
    // the chroma of the step's first pixel.
    for (; x + 32 <= count; x += 32) {
        __m256i b, g, r;
        if (!ChromaOffsets(cb + x / 2, cr + x / 2, b, g, r)) {
            ConvertYCbCrRowHalfPortable(row0 + x, cb + x / 2, cr + x / 2, bgr0 + 3 * x, 32);
            if (row1) ConvertYCbCrRowHalfPortable(row1 + x, cb + x / 2, cr + x / 2, bgr1 + 3 * x, 32);
            continue;
        }
        __m256i b0, b1, g0, g1, r0, r1;
        Doubled(b, b0, b1);
        Doubled(g, g0, g1);
        Doubled(r, r0, r1);
        for (int i = 0; i < 2; ++i) {
            const uint8_t* y = i ? row1 : row0;
            if (!y) break;
            uint8_t* out = (i ? bgr1 : bgr0) + 3 * x;
            const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
            const __m256i y1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16)));
            Interleave3(AddClamp(y0, b0), AddClamp(y0, g0), AddClamp(y0, r0), out);
            Interleave3(AddClamp(y1, b1), AddClamp(y1, g1), AddClamp(y1, r1), out + 48);
        }
    }
    // The tail, possibly of odd length, goes to the portable loop, which handles a lone final
    // pixel.
    if (x < count) {
        ConvertYCbCrRowHalfPortable(row0 + x, cb + x / 2, cr + x / 2, bgr0 + 3 * x, count - x);
        if (row1) ConvertYCbCrRowHalfPortable(row1 + x, cb + x / 2, cr + x / 2, bgr1 + 3 * x, count - x);
    }
}

#undef LX_AVX2

bool Avx2() {
    // The CPU query runs once, and every later dispatch reuses its cached answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

}  // namespace

void ConvertYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    if (Avx2())
        ConvertYCbCrRowAvx2(y, cb, cr, bgr, count);
    else
        ConvertYCbCrRowPortable(y, cb, cr, bgr, count);
}

void ConvertYCbCrRowHalf(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    if (Avx2())
        ConvertYCbCrRowsHalfAvx2(y, nullptr, cb, cr, bgr, nullptr, count);
    else
        ConvertYCbCrRowHalfPortable(y, cb, cr, bgr, count);
}

// Two luma rows share one pair of chroma rows; the AVX2 path computes each group's offsets once
// for both rows.
void ConvertYCbCrRowPairHalf(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr0, uint8_t* bgr1,
                             int32_t count) {
    if (Avx2()) {
        ConvertYCbCrRowsHalfAvx2(y0, y1, cb, cr, bgr0, bgr1, count);
    } else {
        ConvertYCbCrRowHalfPortable(y0, cb, cr, bgr0, count);
        ConvertYCbCrRowHalfPortable(y1, cb, cr, bgr1, count);
    }
}

#else

void ConvertYCbCrRowPairHalf(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr0, uint8_t* bgr1,
                             int32_t count) {
    ConvertYCbCrRowHalfPortable(y0, cb, cr, bgr0, count);
    ConvertYCbCrRowHalfPortable(y1, cb, cr, bgr1, count);
}

void ConvertYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    ConvertYCbCrRowPortable(y, cb, cr, bgr, count);
}
void ConvertYCbCrRowHalf(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    ConvertYCbCrRowHalfPortable(y, cb, cr, bgr, count);
}

#endif

}  // namespace jpegcolor
}  // namespace lx
