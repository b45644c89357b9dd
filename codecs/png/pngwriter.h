// Writes a 32-bit bitmap as a PNG file in the smallest of five layouts that
// holds its pixels exactly: 8-bit grey, palette (with alpha), RGB (with a
// transparent colour), grey with alpha, RGBA; always 8 bits per sample, not
// interlaced, all image data in one IDAT chunk compressed at zlib level 9.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/png/pngchunks.h"
#include "codecs/png/pngfilters.h"
#include "core/lxbitmap.h"

namespace lx {

// KeepTransparentColors: true keeps the colours of fully transparent pixels
// apart; false counts them all as one colour, white with alpha 0, which also
// passes the grey test. The image must be pf32bit and not empty.
void SavePngFile(TLxBitmap* image, const std::string& fileName, TFilter filter, bool keepTransparentColors);
// The same into a seekable stream at its current position.
void SavePngStream(TLxBitmap* image, TStream& stream, TFilter filter, bool keepTransparentColors);

// Pixel analysis (pixels as 0xAARRGGBB).
TTransparency GetTransparency(TLxBitmap* image);
// Distinct colours in order of first appearance, stopping at 257.
std::vector<uint32_t> CollectColors(TLxBitmap* image, bool withAlpha, bool keepTransparentColors);
int32_t CountColors(TLxBitmap* image, bool withAlpha, bool keepTransparentColors);
bool IsGrayImage(TLxBitmap* image, bool keepTransparentColors);
// The colour of the first fully transparent pixel, when every fully transparent
// pixel has exactly that value and no opaque pixel has its red, green and blue.
bool FindSingleTransparentColor(TLxBitmap* image, uint32_t& color);

}  // namespace lx
