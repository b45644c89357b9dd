// Fuzz target of the PSD reader: any input either loads or raises the library's exception;
// the signature test never raises and puts the stream back; a loaded image can be read
// pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/imagegeometry.h"
#include "formats/psdgraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by their size, not allocated.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TPSDGraphic image;
    if (!lx::fuzz::LoadReader(image, data, size)) return 0;
    lx::fuzz::CheckPixelStores(image);
    return 0;
}
