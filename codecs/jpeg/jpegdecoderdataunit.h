// Dequantisation tables and the integer inverse DCT of the JPEG decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/jpeg/jpeginputstream.h"
#include "codecs/jpeg/jpegtypes.h"

namespace lx {

extern const int32_t IdctC4;  // 45
extern const int32_t IdctC2;  // 35
extern const int32_t IdctC6;  // 84

class TJpegDecoderQuantizationTable {
public:
    // Reads one table's 64 values (precision 0) and computes the multipliers.
    void ReadTable(TJpegInputStream& stream, jpegdecoder::QUANTIZATIONPRECISION precision);
    // Sets the values (zig-zag order) directly and computes the multipliers.
    void SetValues(const uint16_t values[64]);
    void PrintTable() const;

    int16_t Values[64] = {};
    int32_t Multipliers[64] = {};
    // The same transposed: TransposedMultipliers[8 * col + row] = Multipliers[8 * row + col].
    int32_t TransposedMultipliers[64] = {};
    bool TableDefined = false;

private:
    void ComputeMultipliers();
};

// (value + 2^(bits-1)) / 2^bits, the division truncating toward zero.
inline int32_t Descale(int32_t value, int bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + (1u << (bits - 1))) / (1 << bits);
}

inline uint8_t ClampSample(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Dequantises and transforms one block (coefficients in natural order);
// samples are written row by row, 8 per row, rows `stride` bytes apart. On
// x86-64 the block is transformed in vector lanes (SSE2, or AVX2 where the
// processor has it), with the same bytes as the portable form below.
void InverseDct(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                ptrdiff_t stride = 8);

// The same for a block stored transposed (coefficient (row, col) at 8 * col + row).
void InverseDctTransposed(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                          ptrdiff_t stride = 8);

namespace jpegdecoderdataunit {
// The transform one value at a time, as written out step by step.
void InverseDctScalar(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                      ptrdiff_t stride = 8);
#if defined(__x86_64__)
// The vector forms: 4 lanes (SSE2) or, with wide = true, 8 lanes (AVX2; only
// where HasWideVectors()).
void InverseDctVector(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                      ptrdiff_t stride, bool wide);
void InverseDctTransposedVector(const int16_t coefficients[64], const TJpegDecoderQuantizationTable& table, uint8_t* samples,
                                ptrdiff_t stride, bool wide);
bool HasWideVectors();
#endif
}  // namespace jpegdecoderdataunit
// The same for a block whose only non-zero coefficient is the DC one: every
// sample is the clamped, descaled, level-shifted product.
inline void InverseDctDcOnly(int16_t dc, const TJpegDecoderQuantizationTable& table, uint8_t* samples, ptrdiff_t stride = 8) {
    uint32_t x0 = static_cast<uint32_t>(dc) * static_cast<uint32_t>(table.Multipliers[0]);
    const uint8_t s = ClampSample(Descale(static_cast<int32_t>(x0 + 524288u), 12));
    for (int k = 0; k < 8; ++k) std::memset(samples + k * stride, s, 8);
}

}  // namespace lx
