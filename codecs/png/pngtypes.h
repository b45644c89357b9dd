// Enumerations of the PNG format; the Paeth predictor comes from core/paeth.h.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/paeth.h"

namespace lx {

// The colour type codes 0 to 6; the two invalid codes keep their places. Scoped,
// so that RGB and Palette stay apart from the colour helpers and fields of those names.
enum class TPngColorType : int32_t { Grayscale, invxxx1, RGB, Palette, GrayscaleAlpha, invxxx5, RGBAlpha };
enum TPngFilterType { FILTERNONE, FILTERSUB, FILTERUP, FILTERAVERAGE, FILTERPAETH };

// The eight bytes every PNG file starts with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace lx
