// Quantisation tables and the forward DCT of the JPEG encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lx {

class TJpegEncoderQuantizationTable {
public:
    void SetValue(int32_t index, uint16_t value) { Values[index] = value; }
    uint16_t GetValue(int32_t index) const { return Values[index]; }
    // ScaledMultipliers[i] = K[i] / Values[i], K the output scaling of the transform.
    void BuildScaledTable();
    void PrintDataUnit(const uint8_t samples[64]) const;
    void PrintCoefficientBlock(const int16_t block[64]) const;

    uint16_t Values[64] = {};  // natural order
    double ScaledMultipliers[64] = {};
    // ScaledMultipliers transposed ([8 * column + row]), for the transform
    // that works on whole columns at once.
    alignas(32) double TransposedMultipliers[64] = {};
    bool InUse = true;
};

// Transforms and quantises one 8x8 block of samples (row-major) into
// coefficients in natural order.
void ForwardDct(const uint8_t samples[64], const TJpegEncoderQuantizationTable& table, int16_t block[64]);
// The same with the block's rows stride bytes apart.
void ForwardDct(const uint8_t* samples, size_t stride, const TJpegEncoderQuantizationTable& table, int16_t block[64]);

namespace jpegencoder {
// The transform one value at a time: the reference that the vector transform
// reproduces bit for bit, and the path of processors without AVX2.
void ForwardDctPortable(const uint8_t* samples, size_t stride, const TJpegEncoderQuantizationTable& table, int16_t block[64]);
// Whether ForwardDct runs on vectors of four doubles.
bool ForwardDctVectorised();
}  // namespace jpegencoder

}  // namespace lx
