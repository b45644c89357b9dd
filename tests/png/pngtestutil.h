// Helpers of the PNG tests: building PNG files and zlib streams, decoding from
// memory, and libpng as the reference decoder in the bitmap's own layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/png/pngdecoder.h"
#include "core/lxbitmap.h"

namespace lx::pngtest {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v);
Bytes Chunk(const std::string& type, const Bytes& data);
Bytes Ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0);
Bytes Signature();

// zlib's compress2 with explicit settings.
Bytes Zlib(const Bytes& data, int level, int windowBits = 15, int strategy = 0, int memLevel = 8);

// A PNG file: signature, IHDR, the extra chunks, the zlib data cut into IDAT
// chunks of at most split bytes (0 = one chunk), IEND.
Bytes MakePng(const Bytes& ihdr, const Bytes& zdata, size_t split = 0, const Bytes& extra = {});

// Raw image data (filter byte + row) of a non-interlaced image, with the given
// filter types cycled over the rows, from unfiltered rows.
Bytes FilterRows(const std::vector<Bytes>& rows, int bpp, const std::vector<int>& filters);

// Decodes with our decoder from memory.
void DecodePng(const Bytes& file, TLxBitmap& image, TPngDecoder* decoder = nullptr);
// The message of the exception our decoder raises, or "" when it decodes.
std::string DecodeError(const Bytes& file);

// libpng's decoding in our layout: pf8bit indices, pf24bit BGR or pf32bit BGRA,
// 16-bit samples cut to their high byte. ok is false when libpng refuses the file.
struct Reference {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    TPixelFormat format = pfDevice;
    Bytes pixels;
    std::vector<TColor> palette;  // PLTE entries as TColor; grey ramp for grey <= 8 bits
};
Reference LibpngDecode(const Bytes& file);

// libpng's decoding to 8-bit RGBA with transparency applied; empty when it refuses the file.
Bytes LibpngDecodeRgba(const Bytes& file, uint32_t* width = nullptr, uint32_t* height = nullptr);

// Empty when the bitmap equals the reference; otherwise a description of the first difference.
std::string CompareWithReference(TLxBitmap& image, const Reference& ref);

}  // namespace lx::pngtest
