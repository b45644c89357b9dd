// Helpers of the PNG tests: building PNG files and zlib streams (the shared PNG
// builder), decoding from memory, and libpng as the reference decoder in the
// bitmap's own layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/png/pngdecoder.h"
#include "core/lxbitmap.h"
#include "tests/common/bytewriter.h"
#include "tests/common/pngbuilder.h"

namespace lx::pngtest {

using Bytes = std::vector<uint8_t>;

using test::PutBE32;
using test::pngx::Chunk;
using test::pngx::Ihdr;
using test::pngx::MakePng;
using test::pngx::Signature;
using test::pngx::Zlib;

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
