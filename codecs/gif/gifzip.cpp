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
    std::memset(Table, 0xFF, sizeof Table);
}

// A table slot holds (prefix << 8 | pixel) << 12 | code; all ones marks it free
// (no entry can have prefix 4095 and code 4095 at once).
static inline uint32_t HashKey(int32_t prefix, int32_t pixel) { return static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(pixel); }
static inline uint32_t HashSlot(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;

void TGifZip::Insert(int32_t prefix, int32_t pixel, int32_t code) {
    uint32_t key = HashKey(prefix, pixel);
    uint32_t slot = HashSlot(key);
    while (Table[slot] != kFreeSlot) slot = (slot + 1) & (kHashSize - 1);
    Table[slot] = key << 12 | static_cast<uint32_t>(code);
}

void TGifZip::EncodeLzw(std::vector<uint8_t>& out) {
    if (Image->CodeSize < 2 || Image->CodeSize > 8) RaiseGifError(gifInvalidLzwCodeSize);
    std::vector<uint8_t> reordered;
    if (Image->Interlaced) reordered = PixelOrder(*Image);
    const uint8_t* px = Image->Interlaced ? reordered.data() : Image->Pixels.data();
    const size_t n = Image->Interlaced ? reordered.size() : Image->Pixels.size();
    ResetTable();
    BitBuffer = 0;
    BitCount = 0;
    // Every index must be a root of the table.
    if (Image->CodeSize < 8)
        for (size_t i = 0; i < n; ++i)
            if (px[i] >= ClearCode) RaiseGifError(gifInvalidLzwDataFormat);

    WriteCode(out, ClearCode);
    if (n > 0) {
        size_t i = 0;
        int32_t w = px[i++];
        WriteCode(out, w);
        // The free slot where the search for the new entry's pair ended (-1: none yet).
        int32_t missSlot = -1;
        while (i < n) {
            int32_t k = px[i++];
            if (missSlot >= 0) {
                Table[missSlot] = HashKey(w, k) << 12 | static_cast<uint32_t>(NextCode);
            } else {
                Insert(w, k, NextCode);
            }
            ++NextCode;
            if (NextCode < kMaxCode && (1 << CodeSize) < NextCode) ++CodeSize;
            if (NextCode >= kMaxCode) TableFull = true;
            w = k;
            missSlot = -1;
            while (i < n) {
                uint32_t key = HashKey(w, px[i]);
                uint32_t slot = HashSlot(key);
                uint32_t entry;
                while ((entry = Table[slot]) != kFreeSlot && (entry >> 12) != key) slot = (slot + 1) & (kHashSize - 1);
                if (entry == kFreeSlot) {
                    missSlot = static_cast<int32_t>(slot);
                    break;
                }
                w = static_cast<int32_t>(entry & 0xFFF);
                ++i;
            }
            WriteCode(out, w);
            if (TableFull && i < n) {
                WriteCode(out, ClearCode);
                ResetTable();
                missSlot = -1;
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
