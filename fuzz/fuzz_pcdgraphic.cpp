// Fuzz target of the PCD reader: any input either loads or raises the library's exception;
// the signature test never raises and puts the stream back; a loaded image can be read
// pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/pcdgraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by their size, not allocated.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TReadOnlyMemoryStream stream(data, size);
    lx::TPCDGraphic::CanLoad(stream);
    if (stream.Position() != 0) std::abort();
    lx::TPCDGraphic image;
    try {
        image.LoadFromStream(stream);
    } catch (const lx::Exception&) {
        return 0;
    }
    // A loaded image has a store behind every pixel (a bitmap without one reads $1FFFFFFF).
    for (int32_t y = 0; y < image.GetHeight(); y += 7)
        for (int32_t x = 0; x < image.GetWidth(); x += 5)
            if (image.GetPixel(x, y) == 0x1FFFFFFF) std::abort();
    return 0;
}
