#include "codecs/jpeg/jpegencoderdataunit.h"

#include <cmath>
#include <string>

#include "base/format.h"
#include "base/trace.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define LX_FDCT_AVX2 1
#include <immintrin.h>
#endif

namespace lx {

void TJpegEncoderQuantizationTable::BuildScaledTable() {
    const double pi = 3.14159265358979323846;
    double s[8];
    s[0] = 1.0;
    for (int k = 1; k < 8; ++k) s[k] = std::sqrt(2.0) * std::cos(k * pi / 16);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double k = 1.0 / (8.0 * s[u] * s[v]);
            ScaledMultipliers[8 * u + v] = k / Values[8 * u + v];
        }
    for (int i = 0; i < 64; ++i) TransposedMultipliers[8 * (i % 8) + i / 8] = ScaledMultipliers[i];
}

void TJpegEncoderQuantizationTable::PrintDataUnit(const uint8_t samples[64]) const {
    TraceLine("{ Data Unit");
    for (int r = 0; r < 8; ++r) {
        std::string line;
        for (int c = 0; c < 8; ++c) line += Format(" %4d", samples[8 * r + c]);
        TraceLine(line);
    }
    TraceLine("}");
}

void TJpegEncoderQuantizationTable::PrintCoefficientBlock(const int16_t block[64]) const {
    TraceLine("{ Coefficient Block");
    std::string line;
    for (int i = 0; i < 64; ++i) line += Format(" %d", block[i]);
    TraceLine(line);
    TraceLine("}");
}

namespace {

// One 1-D pass on eight values, or on eight vectors of values side by side:
// the same operations in the same order either way, so every lane gets the
// bits that the one-value pass gives.
template <typename V>
inline void Pass(const V& x0, const V& x1, const V& x2, const V& x3, const V& x4, const V& x5, const V& x6, const V& x7, V o[8]) {
    V t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6, t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4, t4 = x3 - x4;
    V t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    o[0] = t10 + t11;
    o[4] = t10 - t11;
    V z1 = (t12 + t13) * 0.707106781;
    o[2] = t13 + z1;
    o[6] = t13 - z1;
    V p = t4 + t5, q = t5 + t6, r = t6 + t7;
    V z5 = 0.707106781 * (p + r);
    V z3 = 0.707106781 * q;
    V z2 = 1.306562965 * (z5 - r);
    V z4 = 0.541196100 * (r + z5);
    V z11 = t7 + z3, z13 = t7 - z3;
    o[5] = z13 + z2;
    o[3] = z13 - z2;
    o[1] = z11 + z4;
    o[7] = z11 - z4;
}

#ifdef LX_FDCT_AVX2
__attribute__((target("avx2"))) inline void Transpose4(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
    __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Columns first, four columns to a vector; then the 8 x 8 work block is
// transposed so that the row pass runs on four rows to a vector; the
// quantised coefficients come out column by column and are transposed back.
// Bit-exact only while every multiplication and addition stays a separate
// rounding: the target enables no FMA, and the library is built with
// -ffp-contract=off.
__attribute__((target("avx2"))) void ForwardDctAvx2(const uint8_t* s, size_t stride, const double* transposedMultipliers,
                                                     int16_t* block) {
    const __m256d bias = _mm256_set1_pd(128.0);
    __m256d lo[8], hi[8];  // lo[k]: columns 0..3 of row k, hi[k]: columns 4..7
    for (int k = 0; k < 8; ++k) {
        __m256i w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * stride)));
        lo[k] = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(w)), bias);
        hi[k] = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)), bias);
    }
    __m256d a[8], b[8];
    Pass(lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7], a);
    Pass(hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7], b);
    // a[k] / b[k]: row k of the work block, columns 0..3 / 4..7. Transposed:
    // lo[j] / hi[j]: column j, rows 0..3 / 4..7.
    Transpose4(a[0], a[1], a[2], a[3]);
    Transpose4(b[0], b[1], b[2], b[3]);
    Transpose4(a[4], a[5], a[6], a[7]);
    Transpose4(b[4], b[5], b[6], b[7]);
    for (int j = 0; j < 4; ++j) {
        lo[j] = a[j];
        lo[j + 4] = b[j];
        hi[j] = a[j + 4];
        hi[j + 4] = b[j + 4];
    }
    Pass(lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7], a);
    Pass(hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7], b);
    // a[k] / b[k]: coefficient k of rows 0..3 / 4..7.
    const __m256d half = _mm256_set1_pd(0.5);
    __m128i col[8];
    for (int k = 0; k < 8; ++k) {
        __m256d va = _mm256_mul_pd(a[k], _mm256_load_pd(transposedMultipliers + 8 * k));
        __m256d vb = _mm256_mul_pd(b[k], _mm256_load_pd(transposedMultipliers + 8 * k + 4));
        __m128i ia = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(va, half)));
        __m128i ib = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(vb, half)));
        col[k] = _mm_packs_epi32(ia, ib);  // column k, rows 0..7
    }
    // 8 x 8 transpose of 16-bit values.
    __m128i t0 = _mm_unpacklo_epi16(col[0], col[1]), t1 = _mm_unpackhi_epi16(col[0], col[1]);
    __m128i t2 = _mm_unpacklo_epi16(col[2], col[3]), t3 = _mm_unpackhi_epi16(col[2], col[3]);
    __m128i t4 = _mm_unpacklo_epi16(col[4], col[5]), t5 = _mm_unpackhi_epi16(col[4], col[5]);
    __m128i t6 = _mm_unpacklo_epi16(col[6], col[7]), t7 = _mm_unpackhi_epi16(col[6], col[7]);
    __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    __m128i* out = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(out + 0, _mm_unpacklo_epi64(u0, u4));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(u0, u4));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(u1, u5));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(u1, u5));
    _mm_storeu_si128(out + 4, _mm_unpacklo_epi64(u2, u6));
    _mm_storeu_si128(out + 5, _mm_unpackhi_epi64(u2, u6));
    _mm_storeu_si128(out + 6, _mm_unpacklo_epi64(u3, u7));
    _mm_storeu_si128(out + 7, _mm_unpackhi_epi64(u3, u7));
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

namespace jpegencoder {

void ForwardDctPortable(const uint8_t* samples, size_t stride, const TJpegEncoderQuantizationTable& table, int16_t block[64]) {
    double work[64];
    for (int c = 0; c < 8; ++c) {
        double o[8];
        const uint8_t* s = samples + c;
        // The level shift: pair sums lose 256, differences are unchanged.
        Pass<double>(s[0] - 128.0, s[stride] - 128.0, s[2 * stride] - 128.0, s[3 * stride] - 128.0, s[4 * stride] - 128.0,
                     s[5 * stride] - 128.0, s[6 * stride] - 128.0, s[7 * stride] - 128.0, o);
        for (int k = 0; k < 8; ++k) work[8 * k + c] = o[k];
    }
    for (int r = 0; r < 8; ++r) {
        double o[8];
        const double* w = work + 8 * r;
        Pass<double>(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int k = 0; k < 8; ++k) {
            double v = o[k] * table.ScaledMultipliers[8 * r + k];
            // Floor(v + 0.5) without a library call: truncate, then step down for negatives.
            double t = v + 0.5;
            int32_t i = static_cast<int32_t>(t);
            if (static_cast<double>(i) > t) --i;
            block[8 * r + k] = static_cast<int16_t>(i);
        }
    }
}

bool ForwardDctVectorised() {
#ifdef LX_FDCT_AVX2
    return kHaveAvx2;
#else
    return false;
#endif
}

}  // namespace jpegencoder

void ForwardDct(const uint8_t* samples, size_t stride, const TJpegEncoderQuantizationTable& table, int16_t block[64]) {
#ifdef LX_FDCT_AVX2
    if (kHaveAvx2) {
        ForwardDctAvx2(samples, stride, table.TransposedMultipliers, block);
        return;
    }
#endif
    jpegencoder::ForwardDctPortable(samples, stride, table, block);
}

void ForwardDct(const uint8_t samples[64], const TJpegEncoderQuantizationTable& table, int16_t block[64]) {
    ForwardDct(samples, 8, table, block);
}

}  // namespace lx
