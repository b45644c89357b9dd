// Fuzz target of the Targa reader and writer: any input either loads or raises the
// library's exception; an image that loads is written run-length coded and read back to the
// same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/imagegeometry.h"
#include "formats/targagraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TTargaGraphic image;
    if (!lx::fuzz::LoadReader(image, data, size)) return 0;
    if (image.GetEmpty() || static_cast<int64_t>(image.GetWidth()) * image.GetHeight() > 1 << 20) return 0;
    for (bool compressed : {true, false}) {
        lx::TMemoryStream out;
        image.SaveToStreamCompressed(out, compressed);
        out.SetPosition(0);
        lx::TTargaGraphic back;
        back.LoadFromStream(out);
        if (back.GetPixelFormat() != image.GetPixelFormat() || back.GetWidth() != image.GetWidth() ||
            back.GetHeight() != image.GetHeight())
            std::abort();
        // The pixels as stored (indices for 8 bits; the alpha bit of 15-bit pixels is not kept).
        const lx::TBitmapData& a = *image.BitmapData;
        const lx::TBitmapData& b = *back.BitmapData;
        for (int64_t i = 0; i < a.ImageBytes(); ++i) {
            const uint8_t mask = a.BitsPerPixel == 15 && i % 2 == 1 ? 0x7F : 0xFF;
            if ((a.Bits[i] & mask) != (b.Bits[i] & mask)) std::abort();
        }
    }
    return 0;
}
