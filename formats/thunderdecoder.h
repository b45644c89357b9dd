// ThunderScan 4-bit data (TIFF compression 32809).
#pragma once

#include <cstdint>

#include "formats/decoderbase.h"

namespace lx {

// Decode: Source holds PackedSize bytes; Dest receives rows of Width 4-bit pixels, two
// per byte, the first in the high nibble, each row starting on a byte boundary
// ((Width + 1) / 2 bytes), up to UnpackedSize bytes. Neither pointer moves. Every
// row starts from pixel value 0; a packet that would run past the row's end is cut
// there. Never raises: damaged data give wrong pixels.
class TThunderDecoder : public TDecoder {
public:
    explicit TThunderDecoder(uint32_t width) : Width(width) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;

    uint32_t Width;
};

}  // namespace lx
