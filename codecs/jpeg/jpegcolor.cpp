#include "codecs/jpeg/jpegcolor.h"

#include <cmath>

namespace lx {

namespace {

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
    static const TYCbCrTables* tables = [] {
        auto* t = new TYCbCrTables;
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < 256; ++c) {
                t->Red[y * 256 + c] = YCbCrToRed(static_cast<uint8_t>(y), 0, static_cast<uint8_t>(c));
                t->Blue[y * 256 + c] = YCbCrToBlue(static_cast<uint8_t>(y), static_cast<uint8_t>(c), 0);
            }
        for (int c = 0; c < 256; ++c) {
            t->GreenCb[c] = -34414 * (c - 128);
            t->GreenCr[c] = -71414 * (c - 128);
        }
        // Offsets in 1/1000 (red, blue) and 1/100000 (green), rounded; exact halves are ties.
        auto offset = [](int32_t n, int32_t unit) -> int16_t {
            int32_t shifted = n + unit / 2 + 512 * unit;  // positive
            int32_t q = shifted / unit;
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
                bool tie = g == TYCbCrTables::Tie || t->RedOffset[cr] == TYCbCrTables::Tie || t->BlueOffset[cb] == TYCbCrTables::Tie;
                t->GreenOffset[cb * 256 + cr] = tie ? TYCbCrTables::Tie : g;
            }
        for (int v = 0; v < 1024; ++v) t->Clamp[v] = static_cast<uint8_t>(v < 384 ? 0 : v > 384 + 255 ? 255 : v - 384);
        return t;
    }();
    return *tables;
}

void ConvertYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
    const TYCbCrTables& t = YCbCrTables();
    const uint8_t* clamp = t.Clamp + 384;
    for (int32_t x = 0; x < count; ++x, bgr += 3) {
        int32_t yy = y[x];
        uint8_t b = cb[x], r = cr[x];
        int32_t bo = t.BlueOffset[b], go = t.GreenOffset[b * 256 + r], ro = t.RedOffset[r];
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

void ConvertYCbCrRowHalf(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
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

}  // namespace jpegcolor
}  // namespace lx
