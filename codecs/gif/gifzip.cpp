#include "codecs/gif/gifzip.h"

#include <cstring>

namespace lx {

namespace {
constexpr int kPassFirst[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kMaxCode = 4096;
}  // namespace

TGifZip::TGifZip(TGifImageDescriptor* image, const TGifColorTable* colorTable) : Image(image), ColorTable(colorTable) {
    if (!image) RaiseGifError(gifInvalidImageDescriptorIndex);
}

std::vector<uint8_t> TGifZip::PixelOrder(const TGifImageDescriptor& image) {
    if (!image.Interlaced) return image.Pixels;
    // Passes whose first row lies beyond the image are skipped.
    std::vector<uint8_t> out;
    out.reserve(image.Pixels.size());
    const size_t w = static_cast<size_t>(image.Width);
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t row = kPassFirst[pass]; row < image.Height; row += kPassStep[pass])
            out.insert(out.end(), image.Pixels.begin() + static_cast<ptrdiff_t>(row * w), image.Pixels.begin() + static_cast<ptrdiff_t>((row + 1) * w));
    return out;
}

void TGifZip::ResetTable() {
    CodeSize = Image->CodeSize + 1;
    ClearCode = 1 << Image->CodeSize;
    EndCode = ClearCode + 1;
    FirstFreeCode = NextCode = ClearCode + 2;
    TableFull = false;
    std::memset(HashKeys, 0, sizeof HashKeys);
}

static inline uint32_t HashSlot(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

int32_t TGifZip::Find(int32_t prefix, int32_t pixel) const {
    uint32_t key = (static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(pixel)) + 1;
    for (uint32_t slot = HashSlot(key);; slot = (slot + 1) & (kHashSize - 1)) {
        if (HashKeys[slot] == key) return HashCodes[slot];
        if (HashKeys[slot] == 0) return -1;
    }
}

void TGifZip::Insert(int32_t prefix, int32_t pixel, int32_t code) {
    uint32_t key = (static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(pixel)) + 1;
    uint32_t slot = HashSlot(key);
    while (HashKeys[slot] != 0) slot = (slot + 1) & (kHashSize - 1);
    HashKeys[slot] = key;
    HashCodes[slot] = static_cast<uint16_t>(code);
}

void TGifZip::EncodeLzw(std::vector<uint8_t>& out) {
    if (Image->CodeSize < 2 || Image->CodeSize > 8) RaiseGifError(gifInvalidLzwCodeSize);
    std::vector<uint8_t> order = PixelOrder(*Image);
    const uint8_t* px = order.data();
    const size_t n = order.size();
    ResetTable();
    BitBuffer = 0;
    BitCount = 0;
    // Every index must be a root of the table.
    for (size_t i = 0; i < n; ++i)
        if (px[i] >= ClearCode) RaiseGifError(gifInvalidLzwDataFormat);

    WriteCode(out, ClearCode);
    if (n > 0) {
        size_t i = 0;
        int32_t w = px[i++];
        WriteCode(out, w);
        while (i < n) {
            int32_t k = px[i++];
            Insert(w, k, NextCode);
            ++NextCode;
            if (NextCode < kMaxCode && (1 << CodeSize) < NextCode) ++CodeSize;
            if (NextCode >= kMaxCode) TableFull = true;
            w = k;
            while (i < n) {
                int32_t j = Find(w, px[i]);
                if (j < 0) break;
                w = j;
                ++i;
            }
            WriteCode(out, w);
            if (TableFull && i < n) {
                WriteCode(out, ClearCode);
                ResetTable();
                w = px[i++];
                WriteCode(out, w);
            }
        }
    }
    WriteCode(out, EndCode);
    FlushCodes(out);
}

void TGifZip::EncodeRaw(std::vector<uint8_t>& out) {
    Image->Interlaced = false;
    int32_t count = ColorTable ? ColorTable->Count : 256;
    int bits = 1;
    while (bits < 8 && (1 << bits) < count) ++bits;
    BitBuffer = static_cast<uint64_t>(bits);
    BitCount = 8;
    const uint32_t mask = (1u << bits) - 1;
    for (uint8_t p : Image->Pixels) {
        BitBuffer |= static_cast<uint64_t>(p & mask) << BitCount;
        BitCount += bits;
        while (BitCount > 7) {
            out.push_back(static_cast<uint8_t>(BitBuffer));
            BitBuffer >>= 8;
            BitCount -= 8;
        }
    }
    FlushCodes(out);
}

}  // namespace lx
