#include "codecs/jpeg/jpeghuffmanencoder.h"

#include <cstring>

namespace lx {

void TJpegHuffmanEncoder::Reset() {
    std::memset(Frequencies, 0, sizeof Frequencies);
    Frequencies[256] = 1;
    TableBuilt = false;
}

void TJpegHuffmanEncoder::BuildTable() {
    if (TableBuilt) return;
    int32_t codeSize[257] = {};
    int32_t others[257];
    for (int32_t& o : others) o = -1;
    // Figure K.1: merge the two least frequent trees (ties to the higher symbol).
    for (;;) {
        int32_t v1 = -1, v2 = -1;
        uint64_t f1 = UINT64_MAX, f2 = UINT64_MAX;
        for (int32_t i = 0; i <= 256; ++i) {
            uint64_t f = Frequencies[i];
            if (f == 0) continue;
            if (f <= f1) {
                v2 = v1;
                f2 = f1;
                v1 = i;
                f1 = f;
            } else if (f <= f2) {
                v2 = i;
                f2 = f;
            }
        }
        if (v2 < 0) break;
        Frequencies[v1] += Frequencies[v2];
        Frequencies[v2] = 0;
        ++codeSize[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codeSize[v1];
        }
        others[v1] = v2;
        ++codeSize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codeSize[v2];
        }
    }
    // Count the sizes; a tree can be up to 256 deep on very skewed counts.
    std::memset(CodeLengthCounts, 0, sizeof CodeLengthCounts);
    int32_t maxSize = 0;
    for (int32_t i = 0; i <= 256; ++i)
        if (codeSize[i] > 0) {
            ++CodeLengthCounts[codeSize[i]];
            if (codeSize[i] > maxSize) maxSize = codeSize[i];
        }
    // Figure K.3: limit the lengths to 16.
    for (int32_t i = maxSize; i > 16; --i) {
        while (CodeLengthCounts[i] > 0) {
            int32_t j = i - 2;
            while (CodeLengthCounts[j] == 0) --j;
            CodeLengthCounts[i] -= 2;
            CodeLengthCounts[i - 1] += 1;
            CodeLengthCounts[j + 1] += 2;
            CodeLengthCounts[j] -= 1;
        }
    }
    // Take out the reserved symbol (it has the longest code).
    for (int32_t i = 16; i >= 1; --i)
        if (CodeLengthCounts[i] > 0) {
            --CodeLengthCounts[i];
            break;
        }
    // Figure K.4: symbols by their unlimited size, by value within a size.
    SymbolCount = 0;
    for (int32_t size = 1; size <= maxSize; ++size)
        for (int32_t j = 0; j < 256; ++j)
            if (codeSize[j] == size) Symbols[SymbolCount++] = static_cast<uint8_t>(j);
    // Annex C: codes from the limited lengths in symbol order.
    std::memset(CodeLengths, 0, sizeof CodeLengths);
    std::memset(Codes, 0, sizeof Codes);
    uint32_t code = 0;
    int32_t k = 0;
    for (int32_t length = 1; length <= 16; ++length) {
        for (int32_t n = 0; n < CodeLengthCounts[length] && k < SymbolCount; ++n, ++k) {
            Codes[Symbols[k]] = static_cast<uint16_t>(code++);
            CodeLengths[Symbols[k]] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
    TableBuilt = true;
}

void TJpegHuffmanEncoder::WriteTable(TOutputByteStream& output) const {
    for (int32_t i = 1; i <= 16; ++i) output.WriteByte(static_cast<uint8_t>(CodeLengthCounts[i]));
    for (int32_t i = 0; i < SymbolCount; ++i) output.WriteByte(Symbols[i]);
}

}  // namespace lx
