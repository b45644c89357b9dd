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
    // Writes the count (0..16) low bits of bits, most significant first; a
    // completed 0xFF byte is followed by a stuffed 0x00.
    void OutputBits(uint32_t bits, int32_t count) {
        while (count > 0) {
            int32_t take = count < BitPosition ? count : BitPosition;
            uint32_t chunk = (bits >> (count - take)) & ((1u << take) - 1);
            *Current = static_cast<uint8_t>(*Current | (chunk << (BitPosition - take)));
            BitPosition -= take;
            count -= take;
            if (BitPosition == 0) {
                bool ff = *Current == 0xFF;
                NextBitByte();
                if (ff) NextBitByte();
                BitPosition = 8;
            }
        }
    }
    // Keeps a partly filled byte (its free low bits 0) and leaves bit mode.
    void ExitBitMode() {
        if (BitPosition != 8) NextBitByte();
        BitPosition = -1;
    }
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
