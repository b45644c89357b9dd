/*
 * Multi-byte reads of the byte stream on top of its buffer and the subclass refill. The word and
 * long readers go through ReadBytes, which drains the current buffer and then refills until it has
 * the count or the source ends. Each read raises EStreamError in bit mode.
 */
#include "codecs/io/inputbytestream.h"

namespace lx {

void TInputByteStream::ThrowBitMode() { throw inputbytestream::EStreamError("Attempt to read bytes while stream is in bit mode"); }

void TInputByteStream::ThrowEndOfData() { throw inputbytestream::EStreamError("Attempt to read past the end of the data"); }

uint16_t TInputByteStream::ReadBigEndianWord() {
    CheckByteMode();
    // Zero-filled first, so a read cut short by the end of the source leaves zeros in the missing
    // bytes. With one byte 0xAB left, the result is 0xAB00.
    uint8_t b[2] = {0, 0};
    ReadBytes(b, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint16_t TInputByteStream::ReadLittleEndianWord() {
    CheckByteMode();
    uint8_t b[2] = {0, 0};
    ReadBytes(b, 2);
    return static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t TInputByteStream::ReadBigEndianLong() {
    CheckByteMode();
    uint8_t b[4] = {0, 0, 0, 0};
    ReadBytes(b, 4);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

int32_t TInputByteStream::ReadBytes(void* buffer, int32_t count) {
    CheckByteMode();
    if (count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // A null or used-up buffer counts as zero bytes available, so the copy goes straight to the
    // refill loop.
    int32_t available = Current < BufferLimit ? static_cast<int32_t>(BufferLimit - Current) : 0;
    if (count <= available) {
        std::memcpy(out, Current, static_cast<size_t>(count));
        Current += count;
        return count;
    }
    if (available > 0) {
        std::memcpy(out, Current, static_cast<size_t>(available));
        Current += available;
    }
    int32_t result = available;
    int32_t wanted = count - available;
    while (wanted > 0 && MoreData()) {
        FillBuffer();
        int32_t got = Current < BufferLimit ? static_cast<int32_t>(BufferLimit - Current) : 0;
        // A refill that brings no bytes ends the loop even if the source has not reported its end,
        // so a short count is returned instead of looping.
        if (got == 0) break;
        int32_t n = got < wanted ? got : wanted;
        std::memcpy(out + result, Current, static_cast<size_t>(n));
        Current += n;
        result += n;
        wanted -= n;
    }
    return result;
}

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t SwapLong(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

uint16_t SwapWord(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace lx
