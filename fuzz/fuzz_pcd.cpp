// Fuzz target of the Photo CD residual decoder. Bytes 0-1: the row stride (the image
// width, up to 4096); bytes 2-3: the rows (up to 1024); the rest is the stream. The
// planes are blocks of their exact sizes; a silent abort or the stream's read error are
// the decoder's ways of failing.
#include <cstdint>
#include <vector>

#include "base/streams.h"
#include "formats/pcddecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t stride = (data[0] | data[1] << 8) & 0xFFF;
    const int32_t rows = (data[2] | data[3] << 8) & 0x3FF;
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * rows, 128);
    std::vector<uint8_t> c1(static_cast<size_t>(stride) * ((rows + 1) / 2), 128), c2(c1);
    lx::TReadOnlyMemoryStream stream(data + 4, size - 4);
    lx::TPCDDecoder decoder(&stream);
    try {
        decoder.DecodePlanes(luma.data(), c1.data(), c2.data(), stride, rows);
    } catch (const lx::EAbort&) {
    } catch (const lx::EReadError&) {
    }
    return 0;
}
