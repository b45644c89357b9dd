// LXB loading of arbitrary bytes; what loads must save, load again and convert.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/streams.h"
#include "core/lxbitmap.h"

namespace {
// Reads four bytes as a little-endian signed 32-bit value; the top byte is widened to unsigned
// first, so shifting it left by 24 cannot overflow int.
int32_t Int32At(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep allocations small: the store accepts up to 2 GiB, which only costs time here.
    if (size >= 13) {
        // Bytes 5-8 and 9-12 are taken as width and height, held in 64 bits so their product
        // cannot overflow; for example 4096 by 2048 gives 2^23, above 2^22, so that input is
        // skipped.
        const int64_t w = Int32At(data + 5), h = Int32At(data + 9);
        if (w > 0 && h > 0 && w * h > (int64_t{1} << 22)) return 0;
    }
    lx::TLxBitmap b;
    try {
        lx::TReadOnlyMemoryStream in(data, size);
        b.LoadFromStream(in);
    } catch (const lx::Exception&) {
        return 0;
    }
    lx::TMemoryStream out;
    b.SaveToStream(out);
    lx::TLxBitmap again;
    again.LoadFromStream(out);
    // A loaded bitmap saved and loaded again must keep its size, pixel format and every pixel
    // byte, or the run traps.
    if (again.GetImageSize() != b.GetImageSize() || again.GetPixelFormat() != b.GetPixelFormat() ||
        (b.GetImageSize() > 0 && std::memcmp(again.BitmapData->Bits, b.BitmapData->Bits, static_cast<size_t>(b.GetImageSize())) != 0))
        __builtin_trap();
    // Only images of at most 4096 pixels (64 by 64, say) go through the four format conversions,
    // keeping each input quick.
    if (static_cast<int64_t>(b.GetWidth()) * b.GetHeight() <= 4096) {
        for (lx::TPixelFormat pf : {lx::pf8bit, lx::pf4bit, lx::pf1bit, lx::pf16bit}) {
            lx::TLxBitmap c;
            c.Assign(&b);
            // Only the 4-bit reduction uses the input size: odd sizes take the fixed mode, even
            // sizes the optimized one, so both paths are reached.
            c.ReductionMode = pf == lx::pf4bit && (size & 1) ? lx::rmFixed : lx::rmOptimized;
            c.SetPixelFormat(pf);
        }
    }
    return 0;
}
