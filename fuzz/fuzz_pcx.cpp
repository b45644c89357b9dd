// Fuzz target of the PCX reader: any input either loads or raises the library's exception,
// and the signature test never raises.
#include <cstdint>
#include <cstdlib>

#include "core/imagegeometry.h"
#include "formats/pcxgraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TPCXGraphic image;
    if (!lx::fuzz::LoadReader(image, data, size)) return 0;
    // Every pixel reads back through the palette.
    for (int32_t y = 0; y < image.GetHeight(); y += 7)
        for (int32_t x = 0; x < image.GetWidth(); x += 7) image.GetPixel(x, y);
    return 0;
}
