// A Huffman table of the JPEG decoder (ITU T.81 C.2 and F.16).
#pragma once

#include <cstdint>

#include "codecs/jpeg/jpeginputstream.h"
#include "codecs/jpeg/jpegtypes.h"

namespace lx {

class TJpegHuffmanDecoder {
public:
    // Reads the 16 counts and the values of one table definition; returns the bytes read.
    int32_t ReadTable(TJpegInputStream& stream);
    // The value of the next code in the bit stream.
    int32_t Decode(TJpegInputStream& stream) {
        if (stream.AccBits < 17) stream.Fill();
        if (stream.AccBits >= 17) {
            uint16_t e = Lookahead[stream.Peek(LookaheadBits)];
            if (e) {
                stream.Skip(e >> 8);
                return e & 0xFF;
            }
            return DecodeLong(stream);
        }
        return DecodeSlow(stream);
    }
    // Decode with at least 17 bits already in the accumulator (the caller
    // checked): no refill, no end-of-data handling.
    int32_t DecodeLoaded(TJpegInputStream& stream) {
        uint16_t e = Lookahead[stream.Peek(LookaheadBits)];
        if (e) {
            stream.AccBits -= e >> 8;
            return e & 0xFF;
        }
        return DecodeLong(stream);
    }
    // An AC symbol and its value bits in one step, for the next FastBits bits of
    // the accumulator (at least FastBits in it): the coefficient value in bits
    // 16..31, the run in bits 8..11 and the bits taken in bits 0..4; 0 where the
    // code and its value bits do not fit in FastBits or the symbol has no value
    // bits (end of block, run of 16 zeros).
    int32_t FastAcEntry(uint32_t prefix) const { return FastAc[prefix]; }
    static constexpr int32_t FastBits = 10;
    bool Defined() const { return TableDefined; }
    void PrintTable() const;

    int32_t MaxCode[16] = {};
    int32_t MinCode[16] = {};
    int32_t ValPtr[16] = {};
    jpegdecoder::JPEGHUFFMANFALUE HuffVal[256] = {};
    int32_t HuffCode[256] = {};
    int32_t HuffSize[257] = {};
    bool TableDefined = false;
    int32_t MinCodeLength = 0;
    int32_t ValueCount = 0;

private:
    static constexpr int32_t LookaheadBits = 9;
    void MakeTable();
    // Codes longer than the lookahead, with at least 17 bits in the accumulator.
    int32_t DecodeLong(TJpegInputStream& stream);
    // The bit-by-bit procedure, near the end of the buffer or the data.
    int32_t DecodeSlow(TJpegInputStream& stream);
    int32_t Value(int32_t length, int32_t code) const;
    // Per 9-bit prefix: code length << 8 | value, or 0 when the prefix does not
    // settle a code.
    uint16_t Lookahead[1 << LookaheadBits] = {};
    int32_t FastAc[1 << FastBits] = {};
};

}  // namespace lx
