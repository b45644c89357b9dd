// The LZW code reader of a GIF image: bits taken least significant first out of
// the chain of data sub-blocks that follows the minimum-code-size byte.
#pragma once

#include <cstdint>

#include "codecs/bitmapimage.h"
#include "codecs/io/inputbytestream.h"

namespace lx {

class EGifStreamError : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

class TGifInputStream : public TInputByteStream {
public:
    // Enters bit mode on the size byte of the image's first data sub-block.
    void StartBitData();
    // Count bits (1 to 16), the first read in bit 0 of the result.
    uint32_t GetBits(int count) {
        // Fast path: the bits lie within three bytes of the current sub-block and buffer.
        if (SubBlockRemaining >= 3 && BufferLimit - Current >= 3) {
            uint32_t word = static_cast<uint32_t>(Current[0]) | static_cast<uint32_t>(Current[1]) << 8 | static_cast<uint32_t>(Current[2]) << 16;
            int total = BitPosition + count;
            if (total <= 24) {
                // Whole bytes are stepped over lazily: the last byte read stays current.
                int advance = (total - 1) >> 3;
                Current += advance;
                SubBlockRemaining -= advance;
                BitPosition = total - (advance << 3);
                return (word >> (total - count)) & ((1u << count) - 1);
            }
        }
        uint32_t result = 0;
        int got = 0;
        while (got < count) {
            if (BitPosition >= 8) AdvanceDataByte();
            int take = 8 - BitPosition;
            if (take > count - got) take = count - got;
            uint32_t bits = (static_cast<uint32_t>(*Current) >> BitPosition) & ((1u << take) - 1);
            result |= bits << got;
            got += take;
            BitPosition += take;
        }
        return result;
    }
    uint32_t NextBit() { return GetBits(1); }
    // Skips the rest of the current sub-block, leaves bit mode and requires the
    // block terminator.
    void ExitBitMode() override;
    // The next byte in byte mode, or -1 at the end of the data.
    int ReadByteOrEnd() {
        CheckByteMode();
        if (!HaveByte()) FillBuffer();
        if (!HaveByte()) return -1;
        return *Current++;
    }

    // Data bytes of the current sub-block not yet finished, counting the byte at Current.
    int32_t SubBlockRemaining = 0;

protected:
    // Moves to the next data byte, across a sub-block boundary when needed; raises
    // when the codes run past the data.
    void AdvanceDataByte();
    bool HaveByte() const { return Current != nullptr && Current < BufferLimit; }
    [[noreturn]] static void ThrowBeyondData();
};

}  // namespace lx
