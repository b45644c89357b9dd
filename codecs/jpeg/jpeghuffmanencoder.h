// Optimal, length-limited Huffman tables built from gathered symbol counts
// (ITU T.81 K.2, K.3), and the encoding of symbols with them.
#pragma once

#include <cstdint>

#include "codecs/io/outputbytestream.h"

namespace lx {

class TJpegHuffmanEncoder {
public:
    TJpegHuffmanEncoder() { Reset(); }
    void Reset();
    void IncrementFrequency(int32_t symbol) { ++Frequencies[symbol]; }
    void BuildTable();
    void Encode(int32_t symbol, uint16_t& code, uint8_t& length) const {
        code = Codes[symbol];
        length = CodeLengths[symbol];
    }
    int32_t TableSize() const { return 17 + SymbolCount; }
    void WriteTable(TOutputByteStream& output) const;

    // 64-bit counts: a huge image cannot wrap a count to 0. Entry 256 is the
    // reserved symbol that keeps real codes off the all-ones code.
    uint64_t Frequencies[257] = {};
    // Code lengths up to 256 are possible before limiting on skewed counts.
    int32_t CodeLengthCounts[258] = {};
    uint8_t Symbols[256] = {};
    uint8_t CodeLengths[256] = {};
    uint16_t Codes[256] = {};
    int32_t SymbolCount = 0;
    bool TableBuilt = false;
};

}  // namespace lx
