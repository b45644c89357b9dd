// Helpers of the BMP tests: a builder for hand-made files and decoding from memory
// (reference decoding and pixel comparison come from the decoder harness).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "core/lxbitmap.h"
#include "tests/common/decoderharness.h"

namespace lx::bmptest {

using test::CompareRgb;
using test::HaveImageMagick;
using test::ImageMagickDecode;
using test::ToRgba;
using test::TRgbaImage;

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
