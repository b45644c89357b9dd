// Decodes the input as a PNG file from memory.
#include <cstddef>
#include <cstdint>

#include "codecs/png/pngdecoder.h"
#include "codecs/png/pnginputfilestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TPngDecoder decoder;
    lx::TLxBitmap image;
    // Keep the fuzzer away from legal but huge images.
    if (size >= 24 && (data[16] | data[17] | data[20] | data[21])) return 0;
    try {
        lx::TPngInputMemoryStream stream(data, size);
        decoder.ReadImage(stream, &image);
    } catch (const lx::Exception&) {
    }
    return 0;
}
