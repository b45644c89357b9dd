// One canonical Huffman code of deflate, built from code lengths. Codes are
// decoded through a lookup table indexed by the next few stream bits, with a
// canonical search for the longer codes.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/io/inflateinputstream.h"

namespace lx {

// The lengths and distances of RFC 1951: base value and extra bits per symbol
// (length symbols from 257, distance symbols from 0).
namespace deflatetables {
inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
}  // namespace deflatetables

class TInflateHuffmanDecoder {
public:
    static constexpr int kMaxBits = 15;
    // What the symbols stand for, which decides what a table entry carries besides
    // the symbol and how many bits the table resolves: literal/length codes 12,
    // distance codes 10, code-length codes all of their 7.
    enum TAlphabet { Plain, LiteralLength, Distance };
    static constexpr int kLiteralLengthRootBits = 12, kDistanceRootBits = 10, kCodeLengthRootBits = 7;

    // Builds the code from the first count entries of lengths (0 = no code).
    void MakeTable(int32_t maxLength, int32_t count, const uint8_t* lengths, TAlphabet alphabet = Plain);

    // Reads one symbol bit by bit from the stream, most significant code bit first.
    uint32_t Decode(TInflateInputStream& stream);

    // Table entry for the next stream bits (least significant bit first): bits 0-3 the
    // code length (0 when the code is longer than the table, when there is none, or
    // when its symbol stands for no literal, length or distance), 4-12 the symbol (256
    // when there is no entry), 13-16 the extra bits of a length or distance symbol and
    // 17-31 its base value (a literal's byte for a literal).
    uint32_t Entry(uint64_t bits) const { return FTable[bits & FTableMask]; }
    // The table and its index mask, for loops that keep them in registers.
    const uint32_t* Table() const { return FTable.data(); }
    uint32_t TableMask() const { return FTableMask; }
    // symbol << 4 | code length, or 0 when the code is longer than the table.
    uint16_t Lookup(uint64_t bits) const {
        const uint32_t e = Entry(bits);
        return (e & 15) ? static_cast<uint16_t>(e & 0x1FFF) : 0;
    }
    // Canonical search over the next available bits. Returns the symbol and sets
    // length, or -1 when no code is complete within available bits but a longer
    // one may match (available < MaxLength), or -2 when none can match.
    int32_t Search(uint64_t bits, int32_t available, int32_t& length) const;

    static constexpr uint32_t kNoEntry = 256u << 4;

    int32_t MaxLength = 0;
    int32_t Count = 0;

private:
    uint16_t FCounts[kMaxBits + 1] = {};
    std::vector<uint16_t> FSymbols;  // sorted by code length, then symbol
    std::vector<uint32_t> FTable;
    uint32_t FTableMask = 0;
};

}  // namespace lx
