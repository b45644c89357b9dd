// Fuzz target: the JPEG decoder reading a stream in memory, under a lowered
// decode memory limit.
#include <cstddef>
#include <cstdint>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "core/imagegeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TReadOnlyMemoryStream stream(data, size);
    lx::TJpegDecoder decoder;
    lx::TLxBitmap bitmap;
    bitmap.SetPixelFormat(lx::pf24bit);
    try {
        decoder.ReadImageStream(stream, &bitmap);
    } catch (const lx::Exception&) {
    }
    return 0;
}
