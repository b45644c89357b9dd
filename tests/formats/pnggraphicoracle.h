// libpng as the reference decoder of the extended family's PNG reader: libpng gives the
// file's samples as stored (indices, grey levels, 16-bit values), and the reader's own
// rendering is built from them: 16-bit samples scaled by v / 257 (truncated), low grey depths
// spread over 0..255, grey with alpha shown as its grey, palette indices past the palette
// black, tRNS and bKGD not applied, and the file's gAMA applied to colours and palettes
// (through the colour manager's own table) as the reader applies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lxbitmap.h"
#include "tests/common/decoderharness.h"

namespace lx::test::pngx {

struct TExpectedImage {
    bool Ok = false;
    std::string Error;      // libpng's message when it refuses the file
    TPixelFormat Format = pf8bit;
    TRgbaImage Pixels;      // alpha 255 unless the image is RGBA
};

TExpectedImage ExpectedImage(const std::vector<uint8_t>& file);

// "" when the bitmap has the expected pixel format and pixels (alpha too, for RGBA).
std::string CompareExpected(const TExpectedImage& expected, TLxBitmap& image);

// The harness's reference for the reader, standing for the tools of the given letters.
TReference LibpngReference(const std::string& tools);

}  // namespace lx::test::pngx
