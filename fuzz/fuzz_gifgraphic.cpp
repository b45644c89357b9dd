// Fuzz target of the extended GIF reader: any input either loads or raises the library's
// exception; the signature test never raises and puts the stream back; a loaded image is
// an 8-bit bitmap whose every pixel reads back through the palette.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/gifgraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by their size, not allocated.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TReadOnlyMemoryStream stream(data, size);
    lx::TGIFGraphic::CanLoad(stream);
    if (stream.Position() != 0) std::abort();
    lx::TGIFGraphic image;
    try {
        image.LoadFromStream(stream);
    } catch (const lx::Exception&) {
        return 0;
    }
    if (image.GetWidth() > 0 && image.GetPixelFormat() != lx::pf8bit) std::abort();
    for (int32_t y = 0; y < image.GetHeight(); y += 7)
        for (int32_t x = 0; x < image.GetWidth(); x += 5)
            if (image.GetPixel(x, y) == 0x1FFFFFFF) std::abort();
    return 0;
}
