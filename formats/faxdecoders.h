// CCITT fax decoders of the extended readers: Group 3 (TIFF compression 3; one- and,
// when the T.4 options ask for it, two-dimensional rows), modified Huffman (TIFF
// compressions 2 and 32771, rows byte or word aligned) and Group 4 (T.6).
//
// Decode: Source holds PackedSize coded bytes, Dest receives up to UnpackedSize
// bytes of rows of Width pixels, one bit per pixel, first pixel in the most
// significant bit, 1 = black, each row starting on a byte boundary; neither
// pointer moves and the packed bytes are not changed. A block starts at the
// beginning of a row. None raises: an invalid code ends its row (Group 3 and 4)
// or is ignored (modified Huffman), and whatever the codes do not reach stays
// white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "formats/decoderbase.h"

namespace lx {

namespace fax {
class TRowSink;
}

class TCCITTDecoder : public TDecoder {
public:
    // options: the TIFF T4 or T6 options; swapBits: the coded bytes keep their first
    // bit in the least significant bit (TIFF fill order 2); wordAligned: each coded row
    // of modified Huffman data starts on a 16-bit boundary of the block.
    TCCITTDecoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width)
        : Options(options), SwapBits(swapBits), Width(width), WordAligned(wordAligned) {}

    // Decode as described at the top of this file.
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;

    // The rows of a block one at a time, without a buffer for all of them: each row
    // decoded ((Width + 7) / 8 bytes, white where its codes end early) goes to onRow, up
    // to rows of them. Returns the rows decoded; 0 when the block codes no row at all (a
    // Group 3 block without an end-of-line code, for instance). visibleBytes: the bytes of
    // output the caller keeps, when fewer than the rows hold; a row longer than that holds
    // only its first visibleBytes bytes.
    using TRowCallback = std::function<void(const uint8_t* row)>;
    uint64_t DecodeRows(const uint8_t* source, size_t packedSize, uint64_t rows, const TRowCallback& onRow,
                        uint64_t visibleBytes = UINT64_MAX);

    uint32_t Options;
    bool SwapBits;
    uint32_t Width;
    bool WordAligned;

protected:
    virtual uint64_t DecodeBlock(const uint8_t* source, size_t packedSize, fax::TRowSink& sink) = 0;
};

// Group 3: every row follows an end-of-line code. With bit 0 of Options set (2-D
// coding) a tag bit after each end-of-line code says whether the row is coded in
// one dimension or relative to the row above.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;

protected:
    uint64_t DecodeBlock(const uint8_t* source, size_t packedSize, fax::TRowSink& sink) override;
};

// Modified Huffman: one-dimensional rows without end-of-line codes, each starting
// on a byte boundary of the coded data, or a 16-bit one when WordAligned is set.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;

protected:
    uint64_t DecodeBlock(const uint8_t* source, size_t packedSize, fax::TRowSink& sink) override;
};

// Group 4: every row coded relative to the row above, the first one to a white row.
class TCCITTFax4Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;

protected:
    uint64_t DecodeBlock(const uint8_t* source, size_t packedSize, fax::TRowSink& sink) override;
};

}  // namespace lx
