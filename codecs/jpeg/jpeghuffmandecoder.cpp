/*
 * Builds the decoding tables for one Huffman table and decodes symbols from the bit stream with
 * them. ReadTable reads the 16 per-length counts and the values, and records each value's code
 * length in HuffSize. MakeTable turns those lengths into canonical codes, the per-length
 * MinCode/MaxCode/ValPtr ranges and two prefix tables. Decode in the header tries the 9-bit
 * Lookahead first. It falls back on DecodeLong, or on DecodeSlow when 17 bits cannot be loaded,
 * and each of these maps a code to its value through Value.
 */
#include "codecs/jpeg/jpeghuffmandecoder.h"

#include "base/trace.h"

namespace lx {

using jpegdecoder::EJpegBadStream;

namespace {
// Every malformed code, empty table or out-of-range value index ends here with the same stream
// error.
[[noreturn]] void BadCodeLength() { throw EJpegBadStream("Bad Huffman Code Length"); }
}  // namespace

int32_t TJpegHuffmanDecoder::ReadTable(TJpegInputStream& stream) {
    uint8_t counts[16] = {};
    stream.ReadBytes(counts, 16);
    int32_t total = 0;
    for (uint8_t c : counts) total += c;
    // More than 256 values would overrun HuffVal, so the check comes before they are read.
    if (total > 256) throw EJpegBadStream("Huffman count > 256");
    ValueCount = total;
    stream.ReadBytes(HuffVal, total);
    int32_t k = 0;
    for (int32_t length = 1; length <= 16; ++length)
        for (int32_t i = 0; i < counts[length - 1]; ++i) HuffSize[k++] = length;
    // The 0 after the last length ends MakeTable's walk; with 256 values it lands in HuffSize's
    // extra 257th entry.
    HuffSize[k] = 0;
    MakeTable();
    return 16 + total;
}

void TJpegHuffmanDecoder::MakeTable() {
    // Codes are built in 32 bits: an over-full table then gives codes that
    // grow past 16 bits instead of wrapping around.
    int32_t code = 0;
    int32_t si = HuffSize[0];
    int32_t k = 0;
    while (HuffSize[k] != 0) {
        while (HuffSize[k] == si) {
            HuffCode[k] = code;
            ++code;
            ++k;
        }
        ++si;
        // There is one doubling per length step, also across lengths that have no codes: lengths
        // {2,2,3} give 00, 01, then 100.
        if (HuffSize[k] != 0) code *= 2;
    }
    int32_t p = 0;
    bool first = true;
    for (int32_t length = 1; length <= 16; ++length) {
        int32_t count = 0;
        while (p + count < ValueCount && HuffSize[p + count] == length) ++count;
        if (count == 0) {
            // A MaxCode of -1 makes every search step past an unused length.
            MaxCode[length - 1] = -1;
            MinCode[length - 1] = 257;
            ValPtr[length - 1] = 0;
            continue;
        }
        ValPtr[length - 1] = p;
        MinCode[length - 1] = HuffCode[p];
        p += count;
        MaxCode[length - 1] = HuffCode[p - 1];
        if (first) {
            MinCodeLength = length;
            first = false;
        }
    }
    TableDefined = true;

    for (uint32_t prefix = 0; prefix < (1u << LookaheadBits); ++prefix) {
        Lookahead[prefix] = 0;
        if (ValueCount == 0 || MinCodeLength > LookaheadBits) continue;
        int32_t length = MinCodeLength;
        // c is the prefix's first length bits: with MinCodeLength 2, prefix 101000000 gives c = 2,
        // and the length grows one bit at a time while c exceeds that length's MaxCode.
        int32_t c = static_cast<int32_t>(prefix >> (LookaheadBits - length));
        while (c > MaxCode[length - 1]) {
            if (++length > LookaheadBits) break;
            c = static_cast<int32_t>(prefix >> (LookaheadBits - length));
        }
        if (length > LookaheadBits) continue;
        int32_t index = ValPtr[length - 1] + c - MinCode[length - 1];
        // An index outside HuffVal leaves the entry 0, so Decode goes to DecodeLong, whose Value
        // call raises the error.
        if (index < 0 || index > 255) continue;
        Lookahead[prefix] = static_cast<uint16_t>(length << 8 | HuffVal[index]);
    }

    for (uint32_t prefix = 0; prefix < (1u << FastBits); ++prefix) {
        FastAc[prefix] = 0;
        if (ValueCount == 0 || MinCodeLength > FastBits) continue;
        int32_t length = MinCodeLength;
        int32_t c = static_cast<int32_t>(prefix >> (FastBits - length));
        while (c > MaxCode[length - 1]) {
            if (++length > FastBits) break;
            c = static_cast<int32_t>(prefix >> (FastBits - length));
        }
        if (length > FastBits) continue;
        int32_t index = ValPtr[length - 1] + c - MinCode[length - 1];
        if (index < 0 || index > 255) continue;
        const int32_t rs = HuffVal[index], size = rs & 15, run = rs >> 4;
        // End of block and runs of 16 zeros (size 0), and codes whose value bits run past the
        // 10-bit prefix, stay 0 for the caller's slower path.
        if (size == 0 || length + size > FastBits) continue;
        const uint32_t bits = (prefix >> (FastBits - length - size)) & ((1u << size) - 1);
        // Value bits in the lower half of their range are negative: for size 3, bits 010 give 2 -
        // 8 + 1 = -5 and bits 101 give 5.
        const int32_t value = bits < (1u << (size - 1)) ? static_cast<int32_t>(bits) - (1 << size) + 1 : static_cast<int32_t>(bits);
        FastAc[prefix] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | run << 8 | (length + size);
    }
}

int32_t TJpegHuffmanDecoder::Value(int32_t length, int32_t code) const {
    // 64-bit arithmetic keeps a code from an over-full table from overflowing before the range
    // check.
    int64_t index = static_cast<int64_t>(ValPtr[length - 1]) + code - MinCode[length - 1];
    if (index < 0 || index > 255) BadCodeLength();
    return HuffVal[index];
}

int32_t TJpegHuffmanDecoder::DecodeLong(TJpegInputStream& stream) {
    if (ValueCount == 0) BadCodeLength();
    uint32_t bits = stream.Peek(17);
    int32_t length = MinCodeLength;
    int32_t code = static_cast<int32_t>(bits >> (17 - length));
    while (code > MaxCode[length - 1]) {
        ++length;
        if (length > 16) {
            // All 17 peeked bits are dropped before raising, so the stream has already moved past
            // the bad code.
            stream.Skip(17);
            BadCodeLength();
        }
        code = static_cast<int32_t>(bits >> (17 - length));
    }
    stream.Skip(length);
    return Value(length, code);
}

int32_t TJpegHuffmanDecoder::DecodeSlow(TJpegInputStream& stream) {
    if (ValueCount == 0) BadCodeLength();
    int32_t code = static_cast<int32_t>(stream.ReadBits(static_cast<uint32_t>(MinCodeLength)));
    int32_t length = MinCodeLength;
    while (code > MaxCode[length - 1]) {
        code = code * 2 + static_cast<int32_t>(stream.ReadBit());
        ++length;
        if (length > 16) BadCodeLength();
    }
    return Value(length, code);
}

void TJpegHuffmanDecoder::PrintTable() const {
    TraceLine("   Length  Mincode  Maxcode  Valptr");
    for (int32_t i = 0; i < 16; ++i) TraceFormat("   %6d %8d %8d %7d", i + 1, MinCode[i], MaxCode[i], ValPtr[i]);
}

}  // namespace lx
