#include "codecs/io/inflatehuffmandecoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/io/inflatedecoder.h"

namespace lx {

namespace {
uint32_t MakeEntry(uint32_t symbol, uint32_t length, TInflateHuffmanDecoder::TAlphabet alphabet) {
    using namespace deflatetables;
    uint32_t base = 0, extra = 0;
    if (alphabet == TInflateHuffmanDecoder::LiteralLength) {
        if (symbol < 256) {
            base = symbol;
        } else if (symbol >= 257 && symbol <= 285) {
            base = kLengthBase[symbol - 257];
            extra = kLengthExtra[symbol - 257];
        }
    } else if (alphabet == TInflateHuffmanDecoder::Distance && symbol < 30) {
        base = kDistanceBase[symbol];
        extra = kDistanceExtra[symbol];
    }
    return length | symbol << 4 | extra << 13 | base << 17;
}
}  // namespace

void TInflateHuffmanDecoder::MakeTable(int32_t maxLength, int32_t count, const uint8_t* lengths, TAlphabet alphabet) {
    MaxLength = maxLength;
    Count = count;
    std::fill(std::begin(FCounts), std::end(FCounts), 0);
    for (int32_t i = 0; i < count; ++i) ++FCounts[lengths[i]];
    FCounts[0] = 0;
    // Counting sort by length; equal lengths keep symbol order.
    uint16_t offsets[kMaxBits + 2];
    offsets[1] = 0;
    for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + FCounts[len]);
    FSymbols.resize(static_cast<size_t>(offsets[kMaxBits + 1]));
    for (int32_t i = 0; i < count; ++i)
        if (lengths[i]) FSymbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);

    const int rootBits =
        std::min<int>(alphabet == LiteralLength ? kLiteralLengthRootBits : alphabet == Distance ? kDistanceRootBits : kCodeLengthRootBits, maxLength);
    FTableMask = (1u << rootBits) - 1;
    FTable.resize(size_t(1) << rootBits);
    // Canonical codes, shortest first. The table grows with the code length: the
    // entries of the shorter codes are repeated for each further bit, then the codes
    // of this length go into their places. A code that does not fit its length (an
    // over-full set) can never be read and gets no entry.
    uint32_t* table = FTable.data();
    table[0] = kNoEntry;
    uint32_t code = 0;
    size_t index = 0;
    for (int len = 1; len <= rootBits; ++len) {
        std::memcpy(table + (size_t(1) << (len - 1)), table, sizeof(uint32_t) << (len - 1));
        for (int k = 0; k < FCounts[len]; ++k, ++code, ++index) {
            if (code >= (1u << len)) continue;
            uint32_t rev = 0;
            for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            // Symbols that stand for no literal, length or distance (286 and 287, 30 and
            // 31) get no entry: the canonical search finds them and their error.
            const uint32_t symbol = FSymbols[index];
            if ((alphabet == LiteralLength && symbol > 285) || (alphabet == Distance && symbol > 29)) continue;
            table[rev] = MakeEntry(symbol, static_cast<uint32_t>(len), alphabet);
        }
        code <<= 1;
    }
}

int32_t TInflateHuffmanDecoder::Search(uint64_t bits, int32_t available, int32_t& length) const {
    int32_t code = 0, first = 0, index = 0;
    int32_t limit = std::min(available, MaxLength);
    for (int32_t len = 1; len <= limit; ++len) {
        code |= static_cast<int32_t>(bits & 1);
        bits >>= 1;
        int32_t count = FCounts[len];
        if (code >= first && code - first < count) {
            length = len;
            return FSymbols[static_cast<size_t>(index + code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return available < MaxLength ? -1 : -2;
}

uint32_t TInflateHuffmanDecoder::Decode(TInflateInputStream& stream) {
    uint64_t bits = 0;
    for (int32_t len = 1; len <= MaxLength; ++len) {
        bits |= static_cast<uint64_t>(stream.ReadBit()) << (len - 1);
        int32_t length;
        int32_t sym = Search(bits, len, length);
        if (sym >= 0) return static_cast<uint32_t>(sym);
        if (sym == -2) break;
    }
    throw inflatedecoder::EStreamError("Invalid Huffman Code");
}

}  // namespace lx
