// Decodes the input as a TIFF file from memory, or as a DOS EPS file with a TIFF preview
// when it begins with the EPS magic.
#include <cstddef>
#include <cstdint>

#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/epsgraphic.h"
#include "formats/tiffgraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by the size, not allocated.
    lx::TDecodeMemoryLimit limit(64 << 20);
    lx::TMemoryStream stream(data, size);
    const bool eps = size >= 4 && data[0] == 0xC5 && data[1] == 0xD0 && data[2] == 0xD3 && data[3] == 0xC6;
    try {
        if (eps) {
            lx::TEPSGraphic image;
            image.LoadFromStream(stream);
        } else {
            lx::TTIFFGraphic image;
            image.LoadFromStream(stream);
        }
    } catch (const lx::Exception&) {
    }
    return 0;
}
