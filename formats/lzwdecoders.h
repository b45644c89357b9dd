// LZW decoders of the extended readers: TIFF strips (compression 5, codes of 9 to
// 12 bits, most significant bit first, one code early in widening) and GIF image
// data (codes from InitialCodeSize + 1 bits, least significant bit first). Every
// Decode is a complete LZW stream; the output never exceeds UnpackedSize bytes and
// no code is read past PackedSize bytes. Neither raises: a code that names no entry
// is skipped, a code other than a root right after a clear code is skipped, and a
// full table takes no new entries until the next clear code.
#pragma once

#include <cstdint>

#include "formats/decoderbase.h"

namespace lx {

class TTIFFLZWDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

class TGIFLZWDecoder : public TDecoder {
public:
    // The GIF minimum code size: 2 to 11 decode; any other size decodes nothing and
    // leaves the refusal to the reader.
    explicit TGIFLZWDecoder(uint8_t initialCodeSize) : InitialCodeSize(initialCodeSize) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;

    uint8_t InitialCodeSize;
};

}  // namespace lx
