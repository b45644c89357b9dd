// Quantisation tables and the forward DCT of the JPEG encoder.
#pragma once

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
    bool InUse = true;
};

// Transforms and quantises one 8x8 block of samples (row-major) into
// coefficients in natural order.
void ForwardDct(const uint8_t samples[64], const TJpegEncoderQuantizationTable& table, int16_t block[64]);

}  // namespace lx
