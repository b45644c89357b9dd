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
//
// Since Y is a whole number, round(Y + d) = Y + round(d) unless d is exactly
// half-way; the offsets round(d) depend on the chroma alone and are tabled,
// with Tie marking the half-way cases.
struct TYCbCrTables {
    static constexpr int16_t Tie = 0x4000;
    uint8_t Red[256 * 256];   // [y * 256 + cr]
    uint8_t Blue[256 * 256];  // [y * 256 + cb]
    int32_t GreenCb[256];     // -34414 * (cb - 128)
    int32_t GreenCr[256];     // -71414 * (cr - 128)
    int16_t RedOffset[256];          // [cr]
    int16_t BlueOffset[256];         // [cb]
    int16_t GreenOffset[256 * 256];  // [cb * 256 + cr]; Tie also when red or blue ties
    uint8_t Clamp[1024];             // [v + 384] = v clamped to 0..255
};
const TYCbCrTables& YCbCrTables();

// One row of pixels (blue, green, red) from rows of Y, Cb and Cr samples.
// On x86-64 processors with AVX2, 16 pixels at a time in vector lanes (the
// chroma offsets computed exactly in float lanes, half-way cases handed to the
// portable form); elsewhere the portable form. Both give the same bytes.
void ConvertYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count);
// The same with one Cb and Cr sample per two pixels (chroma halved horizontally).
void ConvertYCbCrRowHalf(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count);
// Two rows of pixels sharing their halved chroma rows (4:2:0), the chroma
// offsets computed once for both.
void ConvertYCbCrRowPairHalf(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr0, uint8_t* bgr1,
                             int32_t count);
// The portable forms, one pixel at a time through the tables.
void ConvertYCbCrRowPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count);
void ConvertYCbCrRowHalfPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count);

inline uint8_t FastGreen(const TYCbCrTables& t, uint8_t y, uint8_t cb, uint8_t cr) {
    // 100000 * G, shifted so that the quotient stays positive.
    int32_t n = 100000 * static_cast<int32_t>(y) + t.GreenCb[cb] + t.GreenCr[cr] + 50000 + 25600000;
    int32_t q = n / 100000;
    if (n - q * 100000 == 0) return YCbCrToGreen(y, cb, cr);
    q -= 256;
    return static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
}

// Encoder side: the forward functions in units of 1/10000, exact halves
// handed to the extended-precision functions.
inline int RoundTenThousandths(int32_t n, bool& tie) {
    int32_t m = n + 5000 + 2560000;  // keep the quotient positive
    int32_t q = m / 10000;
    tie = (m - q * 10000) == 0;
    q -= 256;
    return q < 0 ? 0 : q > 255 ? 255 : q;
}
inline uint8_t FastRgbToY(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(2990 * r + 5870 * g + 1140 * b, tie);
    return tie ? RgbToY(r, g, b) : static_cast<uint8_t>(v);
}
inline uint8_t FastRgbToCb(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(-1687 * r - 3313 * g + 5000 * b + 1280000, tie);
    return tie ? RgbToCb(r, g, b) : static_cast<uint8_t>(v);
}
inline uint8_t FastRgbToCr(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(5000 * r - 4187 * g - 813 * b + 1280000, tie);
    return tie ? RgbToCr(r, g, b) : static_cast<uint8_t>(v);
}

}  // namespace jpegcolor
}  // namespace lx
