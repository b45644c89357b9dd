// Fuzz target of the BMP decoder: any input either decodes or raises the library's
// exception. A decoded image of a depth the encoder writes must come back unchanged
// through the encoder and the decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/bmp/bmpdecoder.h"
#include "codecs/bmp/bmpencoder.h"
#include "core/imagegeometry.h"

namespace {
bool SameImage(lx::TLxBitmap& a, lx::TLxBitmap& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat()) return false;
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        for (int32_t x = 0; x < a.GetWidth(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Claims of huge images are refused up front instead of taking the fuzzer's memory.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TLxBitmap image;
    try {
        lx::TReadOnlyMemoryStream stream(data, size);
        lx::TBmpDecoder decoder;
        decoder.ReadImage(stream, &image);
    } catch (const lx::Exception&) {
        return 0;
    }
    if (image.GetEmpty() || static_cast<int64_t>(image.GetWidth()) * image.GetHeight() > 1 << 20) return 0;
    lx::TMemoryStream out;
    try {
        lx::TBmpEncoder encoder;
        encoder.SetBitCount(image.BitmapData->BitsPerPixel);
        encoder.UseRLE = image.BitmapData->BitsPerPixel == 4 || image.BitmapData->BitsPerPixel == 8;
        encoder.WriteImage(out, &image);
    } catch (const lx::Exception&) {
        return 0;  // e.g. an indexed image whose palette the file left empty
    }
    lx::TLxBitmap back;
    out.SetPosition(0);
    lx::TBmpDecoder decoder;
    decoder.ReadImage(out, &back);
    if (!SameImage(image, back)) std::abort();
    return 0;
}
