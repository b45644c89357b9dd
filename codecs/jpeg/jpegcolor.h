// Colour-space functions shared by the JPEG decoder and encoder. They compute
// in extended precision, round halves to even and clamp to 0..255.
#pragma once

#include <cstdint>

namespace lx {

uint8_t YCbCrToRed(uint8_t y, uint8_t cb, uint8_t cr);
uint8_t YCbCrToGreen(uint8_t y, uint8_t cb, uint8_t cr);
uint8_t YCbCrToBlue(uint8_t y, uint8_t cb, uint8_t cr);
uint8_t RgbToY(uint8_t r, uint8_t g, uint8_t b);
uint8_t RgbToCb(uint8_t r, uint8_t g, uint8_t b);
uint8_t RgbToCr(uint8_t r, uint8_t g, uint8_t b);

namespace jpegcolor {

// Fast paths with the same results as the functions above for every input:
// exact integer arithmetic, with the exact half-way cases handed to the
// extended-precision functions (the only inputs where representation of the
// constants decides the rounding).
struct TYCbCrTables {
    uint8_t Red[256 * 256];   // [y * 256 + cr]
    uint8_t Blue[256 * 256];  // [y * 256 + cb]
    int32_t GreenCb[256];     // -34414 * (cb - 128)
    int32_t GreenCr[256];     // -71414 * (cr - 128)
};
const TYCbCrTables& YCbCrTables();

inline uint8_t FastGreen(const TYCbCrTables& t, uint8_t y, uint8_t cb, uint8_t cr) {
    // 100000 * G, shifted so that the quotient stays positive.
    int32_t n = 100000 * static_cast<int32_t>(y) + t.GreenCb[cb] + t.GreenCr[cr] + 50000 + 25600000;
    int32_t q = n / 100000;
    if (n - q * 100000 == 0) return YCbCrToGreen(y, cb, cr);
    q -= 256;
    return static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
}

// Encoder side: 10000 * value for the three forward functions.
uint8_t FastRgbToY(uint8_t r, uint8_t g, uint8_t b);
uint8_t FastRgbToCb(uint8_t r, uint8_t g, uint8_t b);
uint8_t FastRgbToCr(uint8_t r, uint8_t g, uint8_t b);

}  // namespace jpegcolor
}  // namespace lx
