// Helpers of the BMP tests: a builder for hand-made files, reference decoding
// through ImageMagick and pixel comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "core/lxbitmap.h"

namespace lx::bmptest {

// Pixels as 8-bit R, G, B, A.
struct TRgbaImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

// Decodes the first image of a file with ImageMagick (false when it fails or is absent).
bool ImageMagickDecode(const std::string& path, TRgbaImage& out);
bool HaveImageMagick();
// The colours of a bitmap, through its pixel reader.
TRgbaImage ToRgba(TLxBitmap& image, bool withAlpha = false);
// "" when equal within tolerance per channel (RGB only), else a description of the first difference.
std::string CompareRgb(const TRgbaImage& expected, const TRgbaImage& actual, int tolerance = 0);

// Decodes bytes with a fresh decoder.
void DecodeBytes(const std::vector<uint8_t>& bytes, TLxBitmap& image);

// Hand-made files: headers field by field, then the raw data.
struct TBmpBuilder {
    uint32_t HeaderSize = 40;
    int32_t Width = 4, Height = 2;
    uint16_t BitCount = 8;
    uint32_t Compression = 0;
    uint32_t ClrUsed = 0;
    std::vector<uint8_t> HeaderTail;  // bytes of the header beyond the first 40 (masks of later versions)
    std::vector<uint8_t> Table;       // colour table bytes as they go into the file
    std::vector<uint8_t> BeforeData;  // bytes between table and pixel data
    std::vector<uint8_t> Data;
    int64_t OffBits = -1;             // -1: right after the parts above

    std::vector<uint8_t> Build() const;
    // A grey table of n RGBQUADs (entry i = i * 17 for n <= 16, else i).
    TBmpBuilder& GreyTable(int n);
};

}  // namespace lx::bmptest
