/*
 * Reads deflate bits, least significant first, from the byte at Current, with BitPosition counting
 * the bits already taken from it. ReadBit and ReadBits refill through the subclass whenever the
 * buffer runs dry and raise inputbytestream::EStreamError when the source ends mid-read.
 * ExitBitMode hands the stream back to byte reads.
 */
#include "codecs/io/inflateinputstream.h"

namespace lx {

void TInflateInputStream::StepToNextByte(const char* endMessage) {
    if (Current < BufferLimit) ++Current;
    // A loop, because a refill may bring an empty buffer; the second test throws when such a
    // refill leaves nothing and the source reports its end.
    while (Current >= BufferLimit) {
        if (!MoreData()) throw inputbytestream::EStreamError(endMessage);
        FillBuffer();
        if (Current >= BufferLimit && !MoreData()) throw inputbytestream::EStreamError(endMessage);
    }
    BitPosition = 0;
}

uint32_t TInflateInputStream::ReadBit() {
    if (BitPosition >= 8 || Current >= BufferLimit) {
        if (BitPosition >= 8) {
            StepToNextByte("Premature end of stream");
        } else {
            // Bit mode entered on an empty buffer: fetch the first byte.
            while (Current >= BufferLimit) {
                if (!MoreData()) throw inputbytestream::EStreamError("Premature end of stream");
                FillBuffer();
            }
        }
    }
    uint32_t bit = (*Current >> BitPosition) & 1;
    ++BitPosition;
    return bit;
}

uint32_t TInflateInputStream::ReadBits(int32_t count) {
    uint32_t result = 0;
    int32_t have = 0;
    while (have < count) {
        if (BitPosition >= 8 || Current >= BufferLimit) {
            if (BitPosition >= 8)
                StepToNextByte("Premature end of file");
            else
                while (Current >= BufferLimit) {
                    if (!MoreData()) throw inputbytestream::EStreamError("Premature end of file");
                    FillBuffer();
                }
        }
        // Takes as many bits as remain in both this byte and the request. With BitPosition 5 and
        // count 6, three bits come from bits 5-7 here and three from bits 0-2 of the next byte,
        // shifted up by 3.
        int32_t take = 8 - BitPosition;
        if (take > count - have) take = count - have;
        uint32_t bits = (static_cast<uint32_t>(*Current) >> BitPosition) & ((1u << take) - 1);
        result |= bits << have;
        have += take;
        BitPosition += take;
    }
    return result;
}

void TInflateInputStream::ExitBitMode() {
    if (!BitMode) return;
    // The byte at Current counts as consumed once bit reading has a position in it, including the
    // used-up case of BitPosition 8.
    if (BitPosition >= 0 && Current < BufferLimit) ++Current;
    BitMode = false;
    BitPosition = -1;
}

}  // namespace lx
