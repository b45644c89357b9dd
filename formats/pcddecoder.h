// Kodak Photo CD residual planes: Huffman-coded differences added to the samples of
// the upsampled lower resolution.
#pragma once

#include <cstdint>

#include "base/streams.h"
#include "formats/decoderbase.h"

namespace lx {

class TPCDDecoder : public TDecoder {
public:
    // The stream stands at the residual data; the decoder reads what it needs and leaves the
    // stream after the last byte it took. Not owned.
    explicit TPCDDecoder(TStream* stream) : Stream(stream) {}

    // Source points to three plane pointers (luminance, first chroma, second chroma),
    // PackedSize is the planes' row stride (the image width) and UnpackedSize the
    // number of luminance rows, the row number that ends the decoding; Dest is not
    // used. See DecodePlanes.
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;

    // Adds the residuals to the planes: luma holds rows × stride samples, each chroma
    // plane (rows + 1) / 2 rows of the same stride with stride / 2 samples used per
    // row. Nothing is written outside these rows; residuals of other rows are read and
    // dropped. Ends quietly at a code longer than 16 bits; a plane number 1 raises
    // EAbort, and a stream that ends raises EReadError.
    void DecodePlanes(uint8_t* luma, uint8_t* chroma1, uint8_t* chroma2, int32_t stride, int32_t rows);

    TStream* Stream;
};

}  // namespace lx
