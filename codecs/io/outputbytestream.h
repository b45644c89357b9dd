// Buffered writer of bytes, big-endian words and bits; a subclass owns the
// buffer and empties it.
#pragma once

#include <cstdint>

namespace lx {

class TOutputByteStream {
public:
    TOutputByteStream() = default;
    virtual ~TOutputByteStream() = default;
    TOutputByteStream(const TOutputByteStream&) = delete;
    TOutputByteStream& operator=(const TOutputByteStream&) = delete;

    // Writes out the buffered bytes and empties the buffer.
    virtual void FlushBuffer() = 0;

    void WriteBytes(const void* data, int32_t count) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < count; ++i) {
            *Current++ = p[i];
            if (Current == BufferLimit) FlushBuffer();
        }
    }
    void WriteByte(uint8_t value) {
        if (Current == BufferLimit) FlushBuffer();
        *Current++ = value;
    }
    void WriteBigEndianWord(uint16_t value) {
        if (Current + 2 >= BufferLimit) FlushBuffer();
        *Current++ = static_cast<uint8_t>(value >> 8);
        *Current++ = static_cast<uint8_t>(value);
        if (Current == BufferLimit) FlushBuffer();
    }
    void WriteBigEndianLong(uint32_t value) {
        if (Current + 4 >= BufferLimit) FlushBuffer();
        for (int shift = 24; shift >= 0; shift -= 8) *Current++ = static_cast<uint8_t>(value >> shift);
        if (Current == BufferLimit) FlushBuffer();
    }
    void EnterBitMode(int32_t position) {
        if (Current == BufferLimit) FlushBuffer();
        BitPosition = position;
        *Current = 0;
    }
    // Moves past the byte being filled and starts the next one at 0.
    void NextBitByte() {
        ++Current;
        if (Current == BufferLimit) FlushBuffer();
        *Current = 0;
    }
    int32_t BufferSpace() const { return static_cast<int32_t>(BufferLimit - Current); }

    uint8_t* Current = nullptr;
    uint8_t* BufferLimit = nullptr;
    int32_t BitPosition = -1;
};

}  // namespace lx
