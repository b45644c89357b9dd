// Fuzz target of the extended GIF reader: any input either loads or raises the library's
// exception; the signature test never raises and puts the stream back; a loaded image is
// an 8-bit bitmap whose every pixel reads back through the palette.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/imagegeometry.h"
#include "formats/gifgraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by their size, not allocated.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TGIFGraphic image;
    if (!lx::fuzz::LoadReader(image, data, size)) return 0;
    if (image.GetWidth() > 0 && image.GetPixelFormat() != lx::pf8bit) std::abort();
    lx::fuzz::CheckPixelStores(image);
    return 0;
}
