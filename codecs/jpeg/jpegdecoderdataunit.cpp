#include "codecs/jpeg/jpegdecoderdataunit.h"

#include <cmath>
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

void TJpegDecoderQuantizationTable::ReadTable(TJpegInputStream& stream, uint8_t precision) {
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

// All arithmetic of the transform wraps in 32 bits, as the original's 32-bit
// integers do; damaged data cannot trigger undefined behaviour.
inline int32_t D6(uint32_t v) { return Descale(static_cast<int32_t>(v), 6); }
inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
// The transform constants as compile-time values (checked against the computed ones by the tests).
constexpr int32_t IdctC4v = 45, IdctC2v = 35, IdctC6v = 84;
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef int32_t V4i __attribute__((vector_size(16)));
// Descale(v, 6) and the clamped Descale(v, 12) lane by lane: the sum wraps in
// unsigned arithmetic, the division truncates toward zero as in the scalar form.
inline V4u D6v(V4u v) { return reinterpret_cast<V4u>(reinterpret_cast<V4i>(v + 32u) / 64); }
inline V4i Clamp12v(V4u v) {
    V4i s = reinterpret_cast<V4i>(v + 2048u) / 4096;
    s = s < 0 ? V4i{0, 0, 0, 0} : s;
    return s > 255 ? V4i{255, 255, 255, 255} : s;
}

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

void InverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples, ptrdiff_t stride) {
    const int32_t* m = table.Multipliers;
    uint32_t work[64];
    bool rowZero[8];
    for (int r = 0; r < 8; ++r) {
        const int16_t* c = coefficients + 8 * r;
        const int32_t* q = m + 8 * r;
        uint32_t* w = work + 8 * r;
        uint32_t x0 = U(c[0]) * U(q[0]);
        if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
            for (int k = 0; k < 8; ++k) w[k] = x0;
            rowZero[r] = x0 == 0;
            continue;
        }
        rowZero[r] = false;
        Pass(x0, U(c[1]) * U(q[1]), U(c[2]) * U(q[2]), U(c[3]) * U(q[3]), U(c[4]) * U(q[4]), U(c[5]) * U(q[5]),
             U(c[6]) * U(q[6]), U(c[7]) * U(q[7]), 0, w);
    }
    bool restZero = rowZero[1] && rowZero[2] && rowZero[3] && rowZero[4] && rowZero[5] && rowZero[6] && rowZero[7];
    if (restZero) {
        // Rows 1..7 vanish: every column gives its top value plus the level shift.
        for (int c = 0; c < 8; ++c) {
            uint8_t s = ClampSample(Descale(static_cast<int32_t>(work[c] + 524288u), 12));
            for (int k = 0; k < 8; ++k) samples[k * stride + c] = s;
        }
        return;
    }
    // Column pass, four columns at a time in vector registers (the same
    // wrapping 32-bit arithmetic lane by lane).
    for (int half = 0; half < 2; ++half) {
        V4u x[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&x[k], work + 8 * k + 4 * half, sizeof(V4u));
        V4u b2 = x[2] - x[6], b3 = x[2] + x[6], b4 = x[1] - x[7], b5 = x[5] + x[3], b6 = x[5] - x[3], b7 = x[1] + x[7];
        V4u c4 = D6v(b4 * static_cast<uint32_t>(IdctC2v)), c5 = b7 - b5, c6 = D6v(b6 * static_cast<uint32_t>(IdctC6v)),
            c7 = b5 + b7;
        V4u d4 = c4 + c6, d6 = c4 - c6;
        V4u e0 = x[0] + x[4] + 524288u, e1 = x[0] - x[4] + 524288u;
        V4u e2 = D6v(b2 * static_cast<uint32_t>(IdctC4v)), e4 = D6v(d4 * static_cast<uint32_t>(IdctC4v)),
            e5 = D6v(c5 * static_cast<uint32_t>(IdctC4v));
        V4u f6 = e4 + d6, g3 = e2 + b3, g5 = e4 + e5, g6 = e5 + f6, g7 = f6 + c7;
        V4u h0 = e0 + g3, h1 = e1 + e2, h2 = e1 - e2, h3 = e0 - g3;
        const V4u o[8] = {h0 + g7, h1 + g6, h2 + g5, h3 + e4, h3 - e4, h2 - g5, h1 - g6, h0 - g7};
        for (int k = 0; k < 8; ++k) {
            V4i v = Clamp12v(o[k]);
            uint8_t* dst = samples + k * stride + 4 * half;
            dst[0] = static_cast<uint8_t>(v[0]);
            dst[1] = static_cast<uint8_t>(v[1]);
            dst[2] = static_cast<uint8_t>(v[2]);
            dst[3] = static_cast<uint8_t>(v[3]);
        }
    }
}

}  // namespace lx
