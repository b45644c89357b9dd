// BMP writer: a 40-byte info header, 1, 4, 8, 15, 16, 24 or 32 bits per pixel,
// rows bottom-up, optionally RLE4 or RLE8 compressed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "core/lxbitmap.h"

namespace lx {

class TBmpEncoder {
public:
    TBmpEncoder() = default;
    virtual ~TBmpEncoder() = default;
    TBmpEncoder(const TBmpEncoder&) = delete;
    TBmpEncoder& operator=(const TBmpEncoder&) = delete;

    // 1, 4, 8, 15, 16, 24 or 32; anything else raises "Invalid color depth".
    void SetBitCount(uint8_t value);
    uint8_t GetBitCount() const { return BitCount; }
    // The same in bytes per pixel (15 bits count as 2).
    void SetBytesPerPixel(uint8_t value) { SetBitCount(static_cast<uint8_t>(8 * value)); }
    uint8_t GetBytesPerPixel() const { return BitCount == 15 ? 2 : BitCount / 8; }

    // Writes the whole file from the start of the stream. The image's pixel store
    // must hold BitCount bits per pixel (pf15bit for 15); the encoder does not convert.
    void WriteImage(TStream& stream, TLxBitmap* image);
    // Writes the file and info headers at the start of the stream.
    virtual bool WriteHeaders(TStream& stream, TLxBitmap* image);

    uint8_t BitCount = 24;
    bool UseRLE = false;
    TBITMAPFILEHEADER FileHeader;
    TBITMAPINFOHEADER InfoHeader;
    std::vector<uint32_t> ColorTable;  // colour table or bit-field masks, written after the headers
};

// Run-length coders of one row, appending to out; the row ends with end of line
// (more rows follow) or end of bitmap.
void EncodeRle8Row(const uint8_t* bytes, int32_t count, bool moreRows, std::vector<uint8_t>& out);
// values: one nibble value per byte, with at least two readable entries past count.
void EncodeRle4Row(const uint8_t* values, int32_t count, bool moreRows, std::vector<uint8_t>& out);

}  // namespace lx
