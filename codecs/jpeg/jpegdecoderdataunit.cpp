#include "codecs/jpeg/jpegdecoderdataunit.h"

#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>

#include "base/format.h"
#include "base/trace.h"

#include "codecs/jpeg/jpegtypes.h"

namespace lx {

using jpegdecoder::EJpegBadStream;

const int32_t IdctC4 = static_cast<int32_t>(std::lrintl(64 * std::cos(4 * 3.14159265358979323846264338327950288L / 16)));
const int32_t IdctC2 = static_cast<int32_t>(std::lrintl(32 / std::cos(2 * 3.14159265358979323846264338327950288L / 16)));
const int32_t IdctC6 = static_cast<int32_t>(std::lrintl(32 / std::cos(6 * 3.14159265358979323846264338327950288L / 16)));

namespace {

// The scale factors a(row) * a(col) of the transform, natural order.
struct TScaleFactors {
    double Factor[64];
    TScaleFactors() {
        const long double pi = 3.14159265358979323846264338327950288L;
        long double a[8];
        a[0] = 1.0L / (2.0L * std::sqrt(2.0L));
        for (int k = 1; k < 8; ++k) a[k] = 1.0L / (4.0L * std::cos(k * pi / 16));
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) Factor[r * 8 + c] = static_cast<double>(a[r] * a[c]);
    }
};
const TScaleFactors ScaleFactors;

}  // namespace

void TJpegDecoderQuantizationTable::ReadTable(TJpegInputStream& stream, jpegdecoder::QUANTIZATIONPRECISION precision) {
    if (precision == 1) throw EJpegBadStream("Only 8-bit data is supported");
    for (int i = 0; i < 64; ++i) {
        uint8_t v = 0;
        stream.ReadBytes(&v, 1);
        if (v == 0) throw EJpegBadStream("Zero value in quantization table");
        Values[i] = v;
    }
    ComputeMultipliers();
}

void TJpegDecoderQuantizationTable::SetValues(const uint16_t values[64]) {
    for (int i = 0; i < 64; ++i) Values[i] = static_cast<int16_t>(values[i]);
    ComputeMultipliers();
}

void TJpegDecoderQuantizationTable::ComputeMultipliers() {
    for (int i = 0; i < 64; ++i)
        Multipliers[i] = static_cast<int32_t>(
            std::lrintl(4096.0L * static_cast<long double>(ScaleFactors.Factor[i]) * Values[InverseZigZag[i]]));
    for (int i = 0; i < 64; ++i) TransposedMultipliers[i] = Multipliers[(i & 7) * 8 + (i >> 3)];
    TableDefined = true;
}

void TJpegDecoderQuantizationTable::PrintTable() const {
    for (int r = 0; r < 8; ++r) {
        std::string line = "  ";
        for (int c = 0; c < 8; ++c) line += Format(" %4d", Values[r * 8 + c]);
        TraceLine(line);
    }
}

namespace {

// All arithmetic of the transform is done on unsigned 32-bit values, so it wraps
// modulo 2^32: extreme coefficients from damaged data give defined (if meaningless)
// samples instead of signed overflow, and the scalar and vector transforms agree
// byte for byte.
inline int32_t D6(uint32_t v) { return Descale(static_cast<int32_t>(v), 6); }
inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
// The transform constants as compile-time values (checked against the computed ones by the tests).
constexpr int32_t IdctC4v = 45, IdctC2v = 35, IdctC6v = 84;

// One 1-D pass; level is added to e0 and e1 (0 in the row pass).
inline void Pass(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t x4, uint32_t x5, uint32_t x6, uint32_t x7,
                 uint32_t level, uint32_t o[8]) {
    uint32_t b2 = x2 - x6, b3 = x2 + x6, b4 = x1 - x7, b5 = x5 + x3, b6 = x5 - x3, b7 = x1 + x7;
    uint32_t c4 = U(D6(U(IdctC2v) * b4)), c5 = b7 - b5, c6 = U(D6(U(IdctC6v) * b6)), c7 = b5 + b7;
    uint32_t d4 = c4 + c6, d6 = c4 - c6;
    uint32_t e0 = x0 + x4 + level, e1 = x0 - x4 + level;
    uint32_t e2 = U(D6(b2 * U(IdctC4v))), e4 = U(D6(d4 * U(IdctC4v))), e5 = U(D6(c5 * U(IdctC4v)));
    uint32_t f6 = e4 + d6, g3 = e2 + b3, g5 = e4 + e5, g6 = e5 + f6, g7 = f6 + c7;
    uint32_t h0 = e0 + g3, h1 = e1 + e2, h2 = e1 - e2, h3 = e0 - g3;
    o[0] = h0 + g7;
    o[1] = h1 + g6;
    o[2] = h2 + g5;
    o[3] = h3 + e4;
    o[4] = h3 - e4;
    o[5] = h2 - g5;
    o[6] = h1 - g6;
    o[7] = h0 - g7;
}

}  // namespace

namespace jpegdecoderdataunit {

void InverseDctScalar(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                      ptrdiff_t stride) {
    const int32_t* m = table.Multipliers;
    uint32_t work[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* c = coefficients + 8 * r;
        const int32_t* q = m + 8 * r;
        uint32_t* w = work + 8 * r;
        uint32_t x0 = U(c[0]) * U(q[0]);
        if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
            for (int k = 0; k < 8; ++k) w[k] = x0;
            continue;
        }
        Pass(x0, U(c[1]) * U(q[1]), U(c[2]) * U(q[2]), U(c[3]) * U(q[3]), U(c[4]) * U(q[4]), U(c[5]) * U(q[5]),
             U(c[6]) * U(q[6]), U(c[7]) * U(q[7]), 0, w);
    }
    for (int c = 0; c < 8; ++c) {
        uint32_t o[8];
        Pass(work[c], work[8 + c], work[16 + c], work[24 + c], work[32 + c], work[40 + c], work[48 + c], work[56 + c], 524288u, o);
        for (int k = 0; k < 8; ++k) samples[k * stride + c] = ClampSample(Descale(static_cast<int32_t>(o[k]), 12));
    }
}

}  // namespace jpegdecoderdataunit

#if defined(__x86_64__)

namespace {

// The same transform in 32-bit lanes. Lane arithmetic wraps as the scalar form
// does; products by the three constants are built from shifts and adds (exact
// modulo 2^32). Descale(v, 6) truncates toward zero: a negative sum is raised
// by 63 before the arithmetic shift. The final Descale(v, 12) may floor
// instead: the two differ only on negative results, which clamp to 0 either way.

inline __m128i Mul32(__m128i a, __m128i b) {
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline __m128i D6x4(__m128i v) {
    __m128i t = _mm_add_epi32(v, _mm_set1_epi32(32));
    t = _mm_add_epi32(t, _mm_srli_epi32(_mm_srai_epi32(t, 31), 26));
    return _mm_srai_epi32(t, 6);
}
inline __m128i Mul35x4(__m128i x) {
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x, 5), _mm_slli_epi32(x, 1)), x);
}
inline __m128i Mul84x4(__m128i x) {
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x, 6), _mm_slli_epi32(x, 4)), _mm_slli_epi32(x, 2));
}
inline __m128i Mul45x4(__m128i x) {
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x, 5), _mm_slli_epi32(x, 3)), _mm_add_epi32(_mm_slli_epi32(x, 2), x));
}

inline void Passx4(const __m128i x[8], __m128i level, __m128i o[8]) {
    __m128i b2 = _mm_sub_epi32(x[2], x[6]), b3 = _mm_add_epi32(x[2], x[6]), b4 = _mm_sub_epi32(x[1], x[7]);
    __m128i b5 = _mm_add_epi32(x[5], x[3]), b6 = _mm_sub_epi32(x[5], x[3]), b7 = _mm_add_epi32(x[1], x[7]);
    __m128i c4 = D6x4(Mul35x4(b4)), c5 = _mm_sub_epi32(b7, b5), c6 = D6x4(Mul84x4(b6)), c7 = _mm_add_epi32(b5, b7);
    __m128i d4 = _mm_add_epi32(c4, c6), d6 = _mm_sub_epi32(c4, c6);
    __m128i e0 = _mm_add_epi32(_mm_add_epi32(x[0], x[4]), level), e1 = _mm_add_epi32(_mm_sub_epi32(x[0], x[4]), level);
    __m128i e2 = D6x4(Mul45x4(b2)), e4 = D6x4(Mul45x4(d4)), e5 = D6x4(Mul45x4(c5));
    __m128i f6 = _mm_add_epi32(e4, d6), g3 = _mm_add_epi32(e2, b3), g5 = _mm_add_epi32(e4, e5);
    __m128i g6 = _mm_add_epi32(e5, f6), g7 = _mm_add_epi32(f6, c7);
    __m128i h0 = _mm_add_epi32(e0, g3), h1 = _mm_add_epi32(e1, e2), h2 = _mm_sub_epi32(e1, e2), h3 = _mm_sub_epi32(e0, g3);
    o[0] = _mm_add_epi32(h0, g7);
    o[1] = _mm_add_epi32(h1, g6);
    o[2] = _mm_add_epi32(h2, g5);
    o[3] = _mm_add_epi32(h3, e4);
    o[4] = _mm_sub_epi32(h3, e4);
    o[5] = _mm_sub_epi32(h2, g5);
    o[6] = _mm_sub_epi32(h1, g6);
    o[7] = _mm_sub_epi32(h0, g7);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

void InverseDctSse2(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples, ptrdiff_t stride) {
    // r[row][half]: columns 4 * half .. 4 * half + 3 of a row.
    __m128i r[8][2];
    for (int row = 0; row < 8; ++row) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * row));
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
        const __m128i* q = reinterpret_cast<const __m128i*>(table.Multipliers + 8 * row);
        r[row][0] = Mul32(lo, _mm_loadu_si128(q));
        r[row][1] = Mul32(hi, _mm_loadu_si128(q + 1));
    }
    // Row pass with the rows in the lanes: after the 4 x 4 transposes,
    // r[4g + i][h] holds column 4h + i of rows 4g .. 4g + 3.
    const __m128i zero = _mm_setzero_si128();
    __m128i o[2][8];
    for (int g = 0; g < 2; ++g) {
        for (int h = 0; h < 2; ++h) Transpose4(r[4 * g][h], r[4 * g + 1][h], r[4 * g + 2][h], r[4 * g + 3][h]);
        const __m128i x[8] = {r[4 * g][0], r[4 * g + 1][0], r[4 * g + 2][0], r[4 * g + 3][0],
                              r[4 * g][1], r[4 * g + 1][1], r[4 * g + 2][1], r[4 * g + 3][1]};
        Passx4(x, zero, o[g]);
    }
    // Back to rows in registers: w[row][h] = work row `row`, columns 4h .. 4h + 3.
    __m128i w[8][2];
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h) {
            __m128i a = o[g][4 * h], b = o[g][4 * h + 1], c = o[g][4 * h + 2], d = o[g][4 * h + 3];
            Transpose4(a, b, c, d);
            w[4 * g][h] = a;
            w[4 * g + 1][h] = b;
            w[4 * g + 2][h] = c;
            w[4 * g + 3][h] = d;
        }
    // Column pass with the columns in the lanes, then descale, clamp and store a row.
    const __m128i level = _mm_set1_epi32(524288);
    __m128i out[2][8];
    for (int h = 0; h < 2; ++h) {
        const __m128i x[8] = {w[0][h], w[1][h], w[2][h], w[3][h], w[4][h], w[5][h], w[6][h], w[7][h]};
        Passx4(x, level, out[h]);
    }
    const __m128i round = _mm_set1_epi32(2048);
    for (int k = 0; k < 8; ++k) {
        __m128i lo = _mm_srai_epi32(_mm_add_epi32(out[0][k], round), 12);
        __m128i hi = _mm_srai_epi32(_mm_add_epi32(out[1][k], round), 12);
        __m128i p = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + k * stride), _mm_packus_epi16(p, p));
    }
}

// Eight lanes: one register per row or column of the block.
#define LX_AVX2 __attribute__((target("avx2")))

// Truncation toward zero as |t| / 64 with the sign of t; the logical shift
// also gives the right quotient for the most negative t, whose magnitude does
// not fit.
LX_AVX2 inline __m256i D6x8(__m256i v) {
    const __m256i t = _mm256_add_epi32(v, _mm256_set1_epi32(32));
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(t), 6), t);
}
LX_AVX2 inline __m256i MulC(__m256i x, int32_t k) { return _mm256_mullo_epi32(x, _mm256_set1_epi32(k)); }

LX_AVX2 inline void Passx8(__m256i x[8], __m256i level) {
    __m256i b2 = _mm256_sub_epi32(x[2], x[6]), b3 = _mm256_add_epi32(x[2], x[6]), b4 = _mm256_sub_epi32(x[1], x[7]);
    __m256i b5 = _mm256_add_epi32(x[5], x[3]), b6 = _mm256_sub_epi32(x[5], x[3]), b7 = _mm256_add_epi32(x[1], x[7]);
    __m256i c4 = D6x8(MulC(b4, IdctC2v)), c5 = _mm256_sub_epi32(b7, b5), c6 = D6x8(MulC(b6, IdctC6v)), c7 = _mm256_add_epi32(b5, b7);
    __m256i d4 = _mm256_add_epi32(c4, c6), d6 = _mm256_sub_epi32(c4, c6);
    const __m256i x0 = _mm256_add_epi32(x[0], level);
    __m256i e0 = _mm256_add_epi32(x0, x[4]);
    __m256i e1 = _mm256_sub_epi32(x0, x[4]);
    __m256i e2 = D6x8(MulC(b2, IdctC4v)), e4 = D6x8(MulC(d4, IdctC4v)), e5 = D6x8(MulC(c5, IdctC4v));
    __m256i f6 = _mm256_add_epi32(e4, d6), g3 = _mm256_add_epi32(e2, b3), g5 = _mm256_add_epi32(e4, e5);
    __m256i g6 = _mm256_add_epi32(e5, f6), g7 = _mm256_add_epi32(f6, c7);
    __m256i h0 = _mm256_add_epi32(e0, g3), h1 = _mm256_add_epi32(e1, e2), h2 = _mm256_sub_epi32(e1, e2), h3 = _mm256_sub_epi32(e0, g3);
    x[0] = _mm256_add_epi32(h0, g7);
    x[1] = _mm256_add_epi32(h1, g6);
    x[2] = _mm256_add_epi32(h2, g5);
    x[3] = _mm256_add_epi32(h3, e4);
    x[4] = _mm256_sub_epi32(h3, e4);
    x[5] = _mm256_sub_epi32(h2, g5);
    x[6] = _mm256_sub_epi32(h1, g6);
    x[7] = _mm256_sub_epi32(h0, g7);
}

LX_AVX2 inline void Transpose8(__m256i x[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        x[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        x[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// Both passes on a block whose lanes hold its columns, then the descaled
// samples stored 8 per row.
LX_AVX2 inline void PassesAndStoreAvx2(__m256i x[8], uint8_t* samples, ptrdiff_t stride) {
    Passx8(x, _mm256_setzero_si256());
    Transpose8(x);  // x[k] = row k of the work block, columns in the lanes
    // The level shift and the rounding of the final descaling reach every
    // output once through e0 or e1.
    Passx8(x, _mm256_set1_epi32(524288 + 2048));
    for (int k = 0; k < 8; ++k) x[k] = _mm256_srai_epi32(x[k], 12);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int k = 0; k < 8; k += 4) {
        // Bytes of rows k .. k + 3, 8 per row, in order.
        __m256i p = _mm256_packus_epi16(_mm256_packs_epi32(x[k], x[k + 1]), _mm256_packs_epi32(x[k + 2], x[k + 3]));
        p = _mm256_permutevar8x32_epi32(p, order);
        __m128i lo = _mm256_castsi256_si128(p), hi = _mm256_extracti128_si256(p, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + k * stride), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + (k + 1) * stride), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + (k + 2) * stride), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + (k + 3) * stride), _mm_unpackhi_epi64(hi, hi));
    }
}

LX_AVX2 void InverseDctAvx2(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                            ptrdiff_t stride) {
    __m256i x[8];
    for (int row = 0; row < 8; ++row) {
        __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * row)));
        x[row] = _mm256_mullo_epi32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.Multipliers + 8 * row)));
    }
    Transpose8(x);  // x[k] = column k, rows in the lanes
    PassesAndStoreAvx2(x, samples, stride);
}

// The block stored transposed: the loaded rows are the columns of the block,
// so the row pass runs on them at once and one transpose remains.
LX_AVX2 void InverseDctTransposedAvx2(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                                      ptrdiff_t stride) {
    __m256i x[8];
    for (int k = 0; k < 8; ++k) {
        __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k)));
        x[k] = _mm256_mullo_epi32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.TransposedMultipliers + 8 * k)));
    }
    PassesAndStoreAvx2(x, samples, stride);
}

#undef LX_AVX2

void TransposeThenInverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                             ptrdiff_t stride);

using TInverseDct = void (*)(const int16_t*, const TJpegDecoderQuantizationTable&, uint8_t*, ptrdiff_t);
TInverseDct ChooseInverseDct() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? InverseDctAvx2 : InverseDctSse2;
}
const TInverseDct FastInverseDct = ChooseInverseDct();

void TransposeThenInverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                             ptrdiff_t stride) {
    alignas(16) int16_t natural[64];
    for (int i = 0; i < 64; ++i) natural[i] = coefficients[(i & 7) * 8 + (i >> 3)];
    FastInverseDct(natural, table, samples, stride);
}

TInverseDct ChooseTransposedInverseDct() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? InverseDctTransposedAvx2 : TransposeThenInverseDct;
}
const TInverseDct FastTransposedInverseDct = ChooseTransposedInverseDct();

}  // namespace

namespace jpegdecoderdataunit {
void InverseDctVector(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                      ptrdiff_t stride, bool wide) {
    (wide ? InverseDctAvx2 : InverseDctSse2)(coefficients, table, samples, stride);
}
void InverseDctTransposedVector(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                                ptrdiff_t stride, bool wide) {
    (wide ? InverseDctTransposedAvx2 : TransposeThenInverseDct)(coefficients, table, samples, stride);
}
bool HasWideVectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
}  // namespace jpegdecoderdataunit

void InverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples, ptrdiff_t stride) {
    FastInverseDct(coefficients, table, samples, stride);
}

void InverseDctTransposed(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                          ptrdiff_t stride) {
    FastTransposedInverseDct(coefficients, table, samples, stride);
}

#else

void InverseDctTransposed(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                          ptrdiff_t stride) {
    int16_t natural[64];
    for (int i = 0; i < 64; ++i) natural[i] = coefficients[(i & 7) * 8 + (i >> 3)];
    jpegdecoderdataunit::InverseDctScalar(natural, table, samples, stride);
}


void InverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples, ptrdiff_t stride) {
    jpegdecoderdataunit::InverseDctScalar(coefficients, table, samples, stride);
}

#endif

}  // namespace lx
