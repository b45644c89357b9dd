// One canonical Huffman code of deflate, built from code lengths. Codes are
// decoded through a lookup table indexed by the next few stream bits, with a
// canonical search for the longer codes.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/io/inflateinputstream.h"

namespace lx {

class TInflateHuffmanDecoder {
public:
    static constexpr int kMaxBits = 15;
    // Bits resolved by one table lookup for the literal/length and distance codes.
    static constexpr int kRootBits = 12;

    // Builds the code from the first count entries of lengths (0 = no code).
    void MakeTable(int32_t maxLength, int32_t count, const uint8_t* lengths);

    // Reads one symbol bit by bit from the stream, most significant code bit first.
    uint32_t Decode(TInflateInputStream& stream);

    // Table entry for the next RootBits stream bits (least significant bit first):
    // symbol << 4 | code length, or 0 when the code is longer than the table.
    uint16_t Lookup(uint64_t bits) const { return FTable[bits & FTableMask]; }
    // Canonical search over the next available bits. Returns the symbol and sets
    // length, or -1 when no code is complete within available bits but a longer
    // one may match (available < MaxLength), or -2 when none can match.
    int32_t Search(uint64_t bits, int32_t available, int32_t& length) const;

    int32_t MaxLength = 0;
    int32_t Count = 0;

private:
    uint16_t FCounts[kMaxBits + 1] = {};
    std::vector<uint16_t> FSymbols;  // sorted by code length, then symbol
    std::vector<uint16_t> FTable;
    uint32_t FTableMask = 0;
};

}  // namespace lx
