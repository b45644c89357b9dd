/*
 * Turns one image's colour indices into GIF image data: EncodeLzw writes variable-width LZW codes,
 * and EncodeRaw packs each index into a fixed bit width after a leading byte that holds the width.
 * Both append to the caller's vector through the shared bit buffer, filled from the low bit up,
 * which FlushCodes drains to whole bytes at the end. ResetTable sets the code state from the
 * image's minimum code size, and PixelOrder gives the row order in which indices are coded.
 */
#include "codecs/gif/gifzip.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
    // Passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2, so a 5-row image is coded as
    // rows 0, 4, 2, 1, 3.
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t row = kPassFirst[pass]; row < image.Height; row += kPassStep[pass])
            out.insert(out.end(), image.Pixels.begin() + static_cast<ptrdiff_t>(row * w), image.Pixels.begin() + static_cast<ptrdiff_t>((row + 1) * w));
    return out;
}

void TGifZip::ResetTable() {
    // With minimum code size 8: clear is 256, end is 257, the first free code is 258, and codes
    // start 9 bits wide.
    CodeSize = Image->CodeSize + 1;
    ClearCode = 1 << Image->CodeSize;
    EndCode = ClearCode + 1;
    FirstFreeCode = NextCode = ClearCode + 2;
    TableFull = false;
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

    // The child table: slot (prefix << 8 | pixel) holds generation << 12 | code,
    // so a clear code starts a new generation instead of emptying the table. It
    // comes zeroed from calloc, which touches only the pages an image uses.
    const size_t slots = static_cast<size_t>(kMaxCode) << 8;
    // Slot indices stay below 4096 << 8 because prefixes are codes below 4096 and pixels are
    // bytes. Zeroed slots hold generation 0, which never matches, since generation starts at 1.
    std::unique_ptr<uint32_t, void (*)(void*)> child(static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t))), std::free);
    if (!child) throw std::bad_alloc();
    uint32_t* table = child.get();
    uint32_t generation = 1;
    auto newGeneration = [&] {
        // The generation fills the 20 bits above the 12-bit code; at 2^20 the table is zeroed so
        // that entries from earlier generations cannot match again.
        if (++generation == (1u << 20)) {
            std::memset(table, 0, slots * sizeof(uint32_t));
            generation = 1;
        }
    };
    WriteCode(out, ClearCode);
    if (n > 0) {
        size_t i = 0;
        uint32_t w = px[i++];
        // The first index is sent at once. Each loop turn then enters the sent string plus the
        // next index, and sends the longest known string starting at that index.
        WriteCode(out, static_cast<int32_t>(w));
        while (i < n) {
            uint32_t k = px[i++];
            table[w << 8 | k] = generation << 12 | static_cast<uint32_t>(NextCode);
            ++NextCode;
            // Width grows once NextCode passes the current limit: at 9 bits, NextCode 513 makes it
            // 10, and it stays at 12 from 4096 on.
            if (NextCode < kMaxCode && (1 << CodeSize) < NextCode) ++CodeSize;
            if (NextCode >= kMaxCode) TableFull = true;
            w = k;
            while (i < n) {
                uint32_t entry = table[w << 8 | px[i]];
                if ((entry >> 12) != generation) break;
                w = entry & 0xFFF;
                ++i;
            }
            WriteCode(out, static_cast<int32_t>(w));
            // Only when pixels remain; a table that fills on the last string just ends with the
            // end code.
            if (TableFull && i < n) {
                // The clear code goes out at the old width, because ResetTable runs after it.
                WriteCode(out, ClearCode);
                ResetTable();
                newGeneration();
                w = px[i++];
                WriteCode(out, static_cast<int32_t>(w));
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
    // The width itself sits in the low 8 bits, so it becomes the first byte out.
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
    // Pads the last partial byte with zero bits.
    FlushCodes(out);
}

}  // namespace lx
