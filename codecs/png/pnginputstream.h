// Reads a PNG file chunk by chunk: each chunk is read whole, its CRC checked,
// and its data made the current buffer of the byte and bit reader. When the bit
// reader runs out inside the image data it moves on to the next chunk, which
// must be IDAT, so consecutive IDAT chunks read as one stream.
#pragma once

#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "codecs/io/inflateinputstream.h"

namespace lx {
namespace pnginputstream {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace pnginputstream

class TPngInputStream : public TInflateInputStream {
public:
    // Reads the next chunk whole and makes its data current.
    void GetNextChunk();
    // The next IDAT chunk with data (empty ones are passed over); any other
    // chunk raises "Missing IDAT Chunk".
    void FillBuffer() override;

    // Raw reading from the source; a short source raises "Premature End of File".
    virtual uint32_t ReadChunkLength() = 0;
    // count bytes in a buffer that stays valid until the chunk's CRC has been read
    // and the next chunk's length is asked for.
    virtual const uint8_t* ReadChunkData(uint32_t count) = 0;
    virtual uint32_t ReadChunkCrc() = 0;
    virtual void ReadString(int32_t count, std::string& s) = 0;
    // Bytes the source still holds after what has been read: the most that the
    // rest of the image data can come from.
    virtual int64_t BytesLeft() = 0;

    std::string ChunkType;
    const uint8_t* ChunkData = nullptr;
    uint32_t ChunkLength = 0;
};

}  // namespace lx
