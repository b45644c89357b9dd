// Row kernels: small functions that turn one row of file samples into store pixels.
// A decoder picks its kernel once per image (SelectRowKernel) and runs it per row; the
// colour manager of the extended readers selects among the same kernels.
#pragma once

#include <cstdint>

namespace lx {

// Sample layouts of a source row. Packed indices and grey levels below 8 bits keep the
// first pixel in the most significant bits; "BE"/"LE" name the byte order of 16-bit samples.
enum class TRowLayout {
    Packed1,       // 1-bit indices
    Packed2,       // 2-bit indices
    Packed4,       // 4-bit indices
    Index8,        // 8-bit indices or grey levels
    Grey16BE,
    Grey16LE,
    GreyAlpha8,
    GreyAlpha16BE,
    GreyAlpha16LE,
    RGB8,
    BGR8,
    RGBA8,
    BGRA8,
    RGB16BE,
    RGB16LE,
    RGBA16BE,
    RGBA16LE,
};

// Writes count pixels from src into dst; step spaces the destination pixels (1 for a whole
// row, the column step of an interlace pass). Destination pixels are store pixels: 8 bits
// one byte, 24 bits B G R, 32 bits B G R A, 48 and 64 bits the same order in native 16-bit
// words. 16-bit samples going to 8-bit stores keep their high byte. With step 1 the kernels
// from RGB8, BGR8 to 24 bits and from RGBA8, BGRA8 to 32 bits may run in place (dst == src).
using TRowKernel = void (*)(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step);

// The kernel from a layout to a store of targetBits (8, 24, 32, 48, 64); null when there is none.
//   Packed1/2/4, Index8           -> 8 (one index per byte)
//   Index8 (grey)                 -> 24, 32 (opaque)
//   Grey16BE/LE                   -> 8, 24, 32 (opaque), 48
//   GreyAlpha8, GreyAlpha16BE/LE  -> 32; GreyAlpha16BE/LE -> 64
//   RGB8, BGR8                    -> 24, 32 (opaque)
//   RGBA8, BGRA8                  -> 32
//   RGB16BE/LE                    -> 24, 32 (opaque), 48
//   RGBA16BE/LE                   -> 32, 64
TRowKernel SelectRowKernel(TRowLayout layout, int targetBits);

// Kernels that scale 16-bit samples to 8 bits as w * 255 / 65535, truncated (w / 257),
// where the kernels above keep the high byte: Grey16BE/LE -> 8, RGB16BE/LE -> 24; null for
// the other pairs.
TRowKernel SelectScaledRowKernel(TRowLayout layout, int targetBits);

// Bytes of a source row of count pixels (64-bit; packed rows rounded up to whole bytes).
uint64_t SourceRowBytes(TRowLayout layout, uint64_t count);

// The raw rows of the 1- and 4-bit stores, from file rows whose first pixel sits in the most
// significant bits. The 1-bit store keeps the first pixel in the lowest bit, and a set bit
// shows palette entry 0 (invertIndices); the 4-bit store keeps the even pixel in the low
// nibble. Bits beyond the last pixel of the row are cleared.
void PackedMSB1ToStore1(const uint8_t* src, uint8_t* dst, uint32_t count, bool invertIndices);
void PackedMSB4ToStore4(const uint8_t* src, uint8_t* dst, uint32_t count);

// Widening of an n-bit component (1 to 8 bits) to 0..255 with rounding: v * 255 / (2^n - 1).
uint8_t WidenComponent(uint32_t value, int bits);

// Pixels of 16 or 32 bits (little-endian) with a colour component under each mask, as
// bit-field BMP files have them. A component is widened to 8 bits by WidenComponent when it is
// narrower, cut to its top 8 bits when wider; an empty mask gives 0.
class TBitFieldKernel {
public:
    TBitFieldKernel() = default;
    TBitFieldKernel(int pixelBits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
    // False when two masks share a bit.
    bool Disjoint() const;
    // count pixels into a 32-bit store row (B G R A).
    void Run(const uint8_t* src, uint8_t* dst, uint32_t count) const;

    struct TChannel {
        uint32_t Mask = 0;
        int Shift = 0;
        int Length = 0;  // the run of set bits from Shift
        uint32_t Low = 0;  // (1 << Length) - 1 for runs up to 8 bits
        uint8_t Table[256] = {};
        uint8_t Get(uint32_t pixel) const {
            if (Mask == 0) return 0;
            const uint32_t c = (pixel & Mask) >> Shift;
            if (Length > 8) return static_cast<uint8_t>(c >> (Length - 8));
            return Table[c & Low];
        }
    };
    TChannel Channels[4];  // red, green, blue, alpha
    int PixelBits = 32;
};

}  // namespace lx
