// Fuzz target of the extended family's PNG reader: any input either loads or raises the
// library's exception; the signature test never raises and puts the stream back; a loaded
// image can be read pixel by pixel. Every input is read twice: as it is, and with the CRC of
// every chunk made right, so that mutations reach the chunks' contents and the image data
// instead of ending at the first CRC test.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "formats/pnggraphic.h"
#include "fuzz/readerfuzz.h"

namespace {

// The chunks from offset 8 with their CRCs computed, as far as whole chunks go.
std::vector<uint8_t> WithRightCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t pos = 8;
    while (pos + 12 <= out.size()) {
        const uint64_t length = lx::LoadBE32(&out[pos]);
        if (length > out.size() - pos - 12) break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &out[pos + 4], static_cast<uInt>(length + 4)));
        uint8_t* at = &out[pos + 8 + length];
        at[0] = static_cast<uint8_t>(crc >> 24);
        at[1] = static_cast<uint8_t>(crc >> 16);
        at[2] = static_cast<uint8_t>(crc >> 8);
        at[3] = static_cast<uint8_t>(crc);
        pos += 12 + length;
    }
    return out;
}

void Load(const uint8_t* data, size_t size) {
    lx::TPNGGraphic image;
    if (!lx::fuzz::LoadReader(image, data, size)) return;
    lx::fuzz::CheckPixelStores(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Legal but huge images are refused by their size, not allocated.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    Load(data, size);
    const std::vector<uint8_t> fixed = WithRightCrcs(data, size);
    Load(fixed.data(), fixed.size());
    return 0;
}
