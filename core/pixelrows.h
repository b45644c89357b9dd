// Whole-row pixel access for the raster core's own loops: the same colours as the
// stores' GetPixel/SetPixel, without a virtual call and range check per pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/lxbitmap.h"

namespace lx {

// 5- and 6-bit components of the 15- and 16-bit stores widened to 8 bits.
inline uint8_t Expand5(unsigned c) { return c == 0 ? 0 : c == 31 ? 255 : static_cast<uint8_t>((c + 1) * 8); }
inline uint8_t Expand6(unsigned c) { return c == 0 ? 0 : c == 63 ? 255 : static_cast<uint8_t>((c + 1) * 4); }

// Colours of row y of the store, as GetPixel gives them, into out[0 .. Width-1].
void DecodeRow(const TBitmapData& store, int32_t y, TColor* out);
// Writes row y of a 1-, 15-, 16-, 24-, 32-, 48- or 64-bit store from colours, as SetPixel does.
// Returns false for the indexed 4- and 8-bit stores, whose mapping needs the owner's palette state.
bool EncodeDirectRow(TBitmapData& store, int32_t y, const TColor* in);

// Copies all pixels of a 1-, 4- or 8-bit store into an equally sized 24- or 32-bit store
// through a table of the palette's encoded pixels; false for other pairs of formats.
bool CopyIndexedToDirect(const TBitmapData& source, TBitmapData& dest);
// Thresholds all pixels of a 24- or 32-bit store into an equally sized 1-bit store as the
// 1-bit SetPixel does; false for other pairs of formats.
bool CopyRgbToOneBit(const TBitmapData& source, TBitmapData& dest);

}  // namespace lx
