// The chunks of the PNG writer. A chunk writes a zero length and its type when it
// is created, its data as it comes, and in Finish the real length (by seeking
// back) and its CRC. Finish is an explicit step, so no destructor writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/streams.h"

namespace lx {

namespace pngchunks {
// The transparent colour of an RGB image, as the tRNS chunk carries it.
struct TRGB {
    uint8_t red, green, blue;
};
}  // namespace pngchunks

class TBloc {
public:
    TBloc(TStream& stream, const char* type);
    virtual ~TBloc() = default;
    TBloc(const TBloc&) = delete;
    TBloc& operator=(const TBloc&) = delete;

    void Write(const void* data, uint32_t count);
    // Patches the length (when there is data) and writes the CRC.
    virtual void Finish();

    std::string BlocType;
    uint32_t Crc = 0;
    uint32_t DataLength = 0;
    int64_t StartPosition = 0;
    TStream& Stream;
};

class TBlocIHDR : public TBloc {
public:
    TBlocIHDR(TStream& stream, uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, uint8_t compressionMethod,
              uint8_t filterMethod, uint8_t interlaceMethod);
};

class TBlocPLTE : public TBloc {
public:
    // Entries: red, green, blue per entry.
    TBlocPLTE(TStream& stream, const std::vector<uint8_t>& entries);
};

class TBloctRNS : public TBloc {
public:
    TBloctRNS(TStream& stream, const std::vector<uint8_t>& alphas);  // CreateAlpha
    TBloctRNS(TStream& stream, const pngchunks::TRGB& color);                   // CreateColor
};

class TBlocIEND : public TBloc {
public:
    explicit TBlocIEND(TStream& stream);
};

// Image data compressed with zlib at level 9 in pieces of 32768 bytes, each
// flushed with Z_PARTIAL_FLUSH; Finish compresses the rest with Z_FINISH.
class TBlocIDAT : public TBloc {
public:
    explicit TBlocIDAT(TStream& stream);
    ~TBlocIDAT() override;

    void Write(const void* data, size_t count);
    void Finish() override;

    std::vector<uint8_t> Pending;
    z_stream ZStream;

private:
    void Compress(const uint8_t* data, size_t count, int flush);
};

// The eight signature bytes.
void WritePngSignature(TStream& stream);
// CRC-32 of the four type bytes; continuing a finished CRC-32 over more bytes.
uint32_t ChunkTypeCrc(const char* type);
void UpdateChunkCrc(uint32_t& crc, const void* data, size_t count);

}  // namespace lx
