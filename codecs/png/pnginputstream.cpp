/*
 * Turns a chunked file into the byte source for inflation: every chunk is read whole and its CRC
 * checked, and image data runs on across IDAT chunks.
 */
#include "codecs/png/pnginputstream.h"

#include "codecs/io/crc32.h"

namespace lx {

void TPngInputStream::GetNextChunk() {
    uint32_t length = ReadChunkLength();
    // The format caps lengths at 2^31 - 1; this also keeps length + 4 from wrapping.
    if (length > 0x7FFFFFFFu) throw pnginputstream::EStreamError("Invalid Chunk Length");
    // The type and data are read together, because the CRC covers both.
    const uint8_t* data = ReadChunkData(length + 4);
    uint32_t expected = ReadChunkCrc();
    if (Crc32(data, length + 4) != expected) throw pnginputstream::EStreamError("Invalid Chunk CRC");
    ChunkLength = length;
    ChunkType.assign(reinterpret_cast<const char*>(data), 4);
    ChunkData = data + 4;
    Current = ChunkData;
    BufferLimit = ChunkData + ChunkLength;
}

void TPngInputStream::FillBuffer() {
    do {
        GetNextChunk();
        if (ChunkType != "IDAT") throw pnginputstream::EStreamError("Missing IDAT Chunk");
    } while (ChunkLength == 0);
}

}  // namespace lx
