// The LZW coder of the GIF writer: one image's colour indices into the
// variable-length code stream of the GIF format (or, for code size 0, plain
// bit fields). Strings are found through a child table indexed by (prefix, pixel),
// which gives the same codes as a scan of the string table, since each pair is
// entered once.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/gif/giftype.h"

namespace lx {

class TGifZip {
public:
    TGifZip(TGifImageDescriptor* image, const TGifColorTable* colorTable);

    // LZW coding of the image, appended to out.
    void EncodeLzw(std::vector<uint8_t>& out);
    // Raw packing: a byte with the bit count, then each index in that many bits.
    void EncodeRaw(std::vector<uint8_t>& out);

    TGifImageDescriptor* Image;
    const TGifColorTable* ColorTable;
    int32_t ClearCode = 0, EndCode = 0, CodeSize = 0;
    int32_t FirstFreeCode = 0, NextCode = 0;
    bool TableFull = false;

    // The image's indices in coding order (rows in interlace order when interlaced).
    static std::vector<uint8_t> PixelOrder(const TGifImageDescriptor& image);

private:
    void ResetTable();
    void WriteCode(std::vector<uint8_t>& out, int32_t code) {
        BitBuffer |= static_cast<uint64_t>(code) << BitCount;
        BitCount += CodeSize;
        if (BitCount >= 32) {
            uint8_t b[4] = {static_cast<uint8_t>(BitBuffer), static_cast<uint8_t>(BitBuffer >> 8), static_cast<uint8_t>(BitBuffer >> 16),
                            static_cast<uint8_t>(BitBuffer >> 24)};
            out.insert(out.end(), b, b + 4);
            BitBuffer >>= 32;
            BitCount -= 32;
        }
    }
    void FlushCodes(std::vector<uint8_t>& out) {
        while (BitCount > 0) {
            out.push_back(static_cast<uint8_t>(BitBuffer));
            BitBuffer >>= 8;
            BitCount -= 8;
        }
        BitCount = 0;
    }

    uint64_t BitBuffer = 0;
    int32_t BitCount = 0;
};

}  // namespace lx
