// Enumerations of the PNG format and the Paeth predictor.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace lx {

// The colour type codes 0 to 6; the two invalid codes keep their places. Scoped,
// so that RGB and Palette stay apart from the colour helpers and fields of those names.
enum class TPngColorType : int32_t { Grayscale, invxxx1, RGB, Palette, GrayscaleAlpha, invxxx5, RGBAlpha };
enum TPngFilterType { FILTERNONE, FILTERSUB, FILTERUP, FILTERAVERAGE, FILTERPAETH };

// The predictor of the PNG standard; ties prefer left, then above.
inline uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft) {
    int p = left + above - upperLeft;
    int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upperLeft);
    if (pa <= pb && pa <= pc) return left;
    if (pb <= pc) return above;
    return upperLeft;
}

// The eight bytes every PNG file starts with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace lx
