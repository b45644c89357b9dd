// Buffered byte reader under the GIF, JPEG and inflate input streams. Subclasses
// own the buffer and its source and add bit reading.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/exceptions.h"

namespace lx {
namespace inputbytestream {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace inputbytestream

class TInputByteStream {
public:
    TInputByteStream() = default;
    virtual ~TInputByteStream() = default;
    TInputByteStream(const TInputByteStream&) = delete;
    TInputByteStream& operator=(const TInputByteStream&) = delete;

    // Refill: point Current and BufferLimit into the subclass's buffer (both null when nothing came).
    virtual void FillBuffer() = 0;
    // True once the source has nothing more to give.
    virtual bool EndReached() = 0;
    // Leave bit mode and move to the next whole byte, by the subclass's rule.
    virtual void ExitBitMode() = 0;

    bool MoreData() {
        if (Current < BufferLimit) return true;
        return !EndReached();
    }
    void EnterBitMode(int32_t position) {
        if (!BitMode) {
            BitMode = true;
            BitPosition = position;
        }
        if (Current >= BufferLimit) FillBuffer();
    }
    // Raises inputbytestream::EStreamError in bit mode, and at the end of the data.
    uint8_t ReadByte() {
        CheckByteMode();
        if (Current >= BufferLimit) {
            FillBuffer();
            if (Current >= BufferLimit) ThrowEndOfData();
        }
        return *Current++;
    }
    uint16_t ReadBigEndianWord();
    uint16_t ReadLittleEndianWord();
    uint32_t ReadBigEndianLong();
    // Copies up to count bytes; fewer only when the source ran out.
    int32_t ReadBytes(void* buffer, int32_t count);
    // Step to the next byte (the bit readers' way through the buffer). On an empty
    // buffer it only refills: there is no byte to step over, and the pointer never
    // moves past the end of the buffer (or off a null buffer).
    void NextByte() {
        if (Current < BufferLimit) ++Current;
        if (Current >= BufferLimit) FillBuffer();
    }

    const uint8_t* Current = nullptr;
    const uint8_t* BufferLimit = nullptr;
    int32_t BitPosition = -1;
    bool BitMode = false;

protected:
    void CheckByteMode() const {
        if (BitMode) ThrowBitMode();
    }
    [[noreturn]] static void ThrowBitMode();
    [[noreturn]] static void ThrowEndOfData();
};

uint32_t SwapLong(uint32_t value);
uint16_t SwapWord(uint16_t value);

}  // namespace lx
