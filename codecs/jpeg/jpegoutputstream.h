// The JPEG encoder's output: the entropy-coded bit writer with 0xFF byte
// stuffing, and the concrete stream with its 262144-byte buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/io/outputbytestream.h"

namespace lx {

class TJpegOutputStream : public TOutputByteStream {
public:
    // Starts the entropy-coded data; position is the number of free bit places
    // of the byte at Current (8: a fresh byte).
    void EnterBitMode(int32_t position) {
        TOutputByteStream::EnterBitMode(position);
        FBits = 0;
        FCount = 8 - position;
    }
    // Writes the count (0..32) low bits of bits, most significant first; a
    // completed 0xFF byte is followed by a stuffed 0x00. The bits gather in a
    // register and reach the buffer four bytes at a time.
    void OutputBits(uint32_t bits, int32_t count) {
        FBits = (FBits << count) | (bits & ((uint64_t{1} << count) - 1));
        FCount += count;
        if (FCount >= 32) PutWord();
    }
    // Keeps a partly filled byte (its free low bits 0) and leaves bit mode.
    void ExitBitMode() {
        while (FCount >= 8) PutByte();
        if (FCount > 0) {
            // Its low bits are 0: never 0xFF, never stuffed.
            Put(static_cast<uint8_t>(FBits << (8 - FCount)));
            FCount = 0;
        }
        BitPosition = -1;
    }

private:
    void Put(uint8_t value) {
        *Current++ = value;
        if (Current == BufferLimit) FlushBuffer();
    }
    void PutByte() {
        const uint8_t b = static_cast<uint8_t>(FBits >> (FCount - 8));
        FCount -= 8;
        Put(b);
        if (b == 0xFF) Put(0x00);
    }
    // The oldest 32 pending bits: in one store when none of the four bytes
    // needs stuffing and the buffer has room beyond them.
    void PutWord() {
        const uint32_t w = static_cast<uint32_t>(FBits >> (FCount - 32));
        const uint32_t inverted = ~w;
        const bool hasFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
        if (!hasFF && BufferLimit - Current > 4) {
            Current[0] = static_cast<uint8_t>(w >> 24);
            Current[1] = static_cast<uint8_t>(w >> 16);
            Current[2] = static_cast<uint8_t>(w >> 8);
            Current[3] = static_cast<uint8_t>(w);
            Current += 4;
            FCount -= 32;
            return;
        }
        for (int i = 0; i < 4; ++i) PutByte();
    }

    uint64_t FBits = 0;  // pending bits: the low FCount bits
    int32_t FCount = 0;
};

class TJpegOutputFileStream : public TJpegOutputStream {
public:
    static constexpr int32_t BufferSize = 262144;
    TJpegOutputFileStream();
    // Flushes best-effort (errors are swallowed: a destructor must not throw);
    // the success path calls Close or Finish first, which raise.
    ~TJpegOutputFileStream() override;

    // Creates (or empties) the file and writes into it.
    void Open(const std::string& fileName);
    // Writes into the caller's stream from its current position.
    void Attach(TStream* stream);
    // Flushes; a short write raises EWriteError.
    void FlushBuffer() override;
    // Flushes and closes an owned file (raising on any failure); an attached stream is only flushed.
    void Close();

    TStream* Stream = nullptr;
    bool OwnsStream = true;

private:
    std::vector<uint8_t> Buffer;
    std::unique_ptr<TFileStream> FOwned;
};

}  // namespace lx
