// Fuzz target: the JPEG decoder reading a stream in memory, with a size guard
// so that a tiny file cannot ask for gigabytes.
#include <cstddef>
#include <cstdint>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TReadOnlyMemoryStream stream(data, size);
    lx::TJpegDecoder decoder;
    decoder.MaxPixels = 1 << 22;
    lx::TLxBitmap bitmap;
    bitmap.SetPixelFormat(lx::pf24bit);
    try {
        decoder.ReadImageStream(stream, &bitmap);
    } catch (const lx::Exception&) {
    }
    return 0;
}
