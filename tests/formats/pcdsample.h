// Photo CD files made by the tests, and the picture each must give.
//
// The made base image: luminance (7x + 3y + 11 mod 256), the first chroma component rising
// across (its half row holds 60 + h / 3 at half column h), the second rising downwards
// (190 - k / 2 at half row k). Doubling such planes is exact arithmetic, so the expected
// picture follows from the published relation alone: the Photo CD YCC offsets 156 and 137
// and the luma weights 0.2125, 0.7154, 0.0721.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/lxbitmap.h"

namespace lx::test::pcd {

constexpr int kWidth = 768, kHeight = 512;
constexpr size_t kSector = 2048;

inline uint8_t Luma(int x, int y) { return static_cast<uint8_t>((7 * x + 3 * y + 11) & 0xFF); }
inline uint8_t HalfChroma1(int h) { return static_cast<uint8_t>(60 + h / 3); }
inline uint8_t HalfChroma2(int k) { return static_cast<uint8_t>(190 - k / 2); }

// The doubled chroma planes: even positions copy, odd ones round the mean of their
// neighbours up, the last column (row) repeats the one before.
inline int Chroma1(int x) {
    const int h = x / 2;
    if (x % 2 == 0) return HalfChroma1(h);
    if (x == kWidth - 1) return HalfChroma1(h);
    return (HalfChroma1(h) + HalfChroma1(h + 1) + 1) / 2;
}
inline int Chroma2(int y) {
    const int k = y / 2;
    if (y % 2 == 0) return HalfChroma2(k);
    if (y == kHeight - 1) return HalfChroma2(k);
    return (HalfChroma2(k) + HalfChroma2(k + 1) + 1) / 2;
}

// The colour of luma and chroma samples by the Photo CD YCC relation.
inline TColor YccColor(int luma, int chroma1, int chroma2) {
    // The factors as 32-bit floats, the products rounded to the nearest (ties to even).
    const double wr = 0.2125f, wg = 0.7154f, wb = 0.0721f;
    const float f1 = static_cast<float>(2 - 2 * wr), f3 = static_cast<float>(2 - 2 * wb);
    const float f2 = static_cast<float>(f1 * wr / wg), f4 = static_cast<float>(f3 * wb / wg);
    const int c1 = chroma1 - 156, c2 = chroma2 - 137;
    auto round = [](double v) { return static_cast<int>(std::nearbyint(v)); };
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int red = clip(luma + round(c2 * double{f1}));
    const int green = clip(luma - round(c2 * double{f2}) - round(c1 * double{f4}));
    const int blue = clip(luma + round(c1 * double{f3}));
    return static_cast<TColor>(red | green << 8 | blue << 16);
}

// The colour of stored pixel (x, y).
inline TColor Expected(int x, int y) { return YccColor(Luma(x, y), Chroma1(x), Chroma2(y)); }

// Where stored pixel (x, y) lands in the bitmap of a file with this rotation.
inline void Place(int rotation, int x, int y, int& bx, int& by) {
    switch (rotation) {
        case 1: bx = y, by = kWidth - 1 - x; break;
        case 3: bx = kHeight - 1 - y, by = x; break;
        default: bx = x, by = y; break;
    }
}

// An image pack ("PCD" at 2048, the base image at sector 96) or an overview pack
// ("PCD_OPA", the image at sector 5), with the rotation in byte 3586 and the image count
// in bytes 10 and 11. Nothing follows the base image.
inline std::vector<uint8_t> Make(int rotation, bool overview = false, uint16_t images = 1) {
    const size_t start = (overview ? 5 : 96) * kSector;
    std::vector<uint8_t> f(start + size_t{kWidth} * kHeight * 3 / 2, 0);
    if (overview)
        std::memcpy(f.data(), "PCD_OPA", 7);
    else
        std::memcpy(&f[2048], "PCD_IPI", 7);
    f[10] = static_cast<uint8_t>(images >> 8);
    f[11] = static_cast<uint8_t>(images);
    f[3586] = static_cast<uint8_t>(rotation);
    uint8_t* p = &f[start];
    for (int y = 0; y < kHeight; y += 2) {
        for (int row = y; row < y + 2; ++row)
            for (int x = 0; x < kWidth; ++x) *p++ = Luma(x, row);
        for (int h = 0; h < kWidth / 2; ++h) *p++ = HalfChroma1(h);
        for (int h = 0; h < kWidth / 2; ++h) *p++ = HalfChroma2(y / 2);
    }
    return f;
}

}  // namespace lx::test::pcd
