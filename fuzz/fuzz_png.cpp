// Decodes the input as a PNG file from memory.
#include <cstddef>
#include <cstdint>

#include "codecs/png/pngdecoder.h"
#include "codecs/png/pnginputfilestream.h"
#include "core/imagegeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by the size, not allocated.
    lx::TDecodeMemoryLimit limit(64 << 20);
    lx::TPngDecoder decoder;
    lx::TLxBitmap image;
    try {
        lx::TPngInputMemoryStream stream(data, size);
        decoder.ReadImage(stream, &image);
    } catch (const lx::Exception&) {
    }
    return 0;
}
