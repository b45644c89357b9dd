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
        return t;
    }();
    return *tables;
}

namespace {

// n is 10000 * value (+ offsets); round half to even unless exactly half-way.
inline int RoundTenThousandths(int32_t n, bool& tie) {
    int32_t m = n + 5000 + 2560000;  // keep the quotient positive
    int32_t q = m / 10000;
    tie = (m - q * 10000) == 0;
    q -= 256;
    return q < 0 ? 0 : q > 255 ? 255 : q;
}

}  // namespace

uint8_t FastRgbToY(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(2990 * r + 5870 * g + 1140 * b, tie);
    return tie ? RgbToY(r, g, b) : static_cast<uint8_t>(v);
}

uint8_t FastRgbToCb(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(-1687 * r - 3313 * g + 5000 * b + 1280000, tie);
    return tie ? RgbToCb(r, g, b) : static_cast<uint8_t>(v);
}

uint8_t FastRgbToCr(uint8_t r, uint8_t g, uint8_t b) {
    bool tie;
    int v = RoundTenThousandths(5000 * r - 4187 * g - 813 * b + 1280000, tie);
    return tie ? RgbToCr(r, g, b) : static_cast<uint8_t>(v);
}

}  // namespace jpegcolor
}  // namespace lx
