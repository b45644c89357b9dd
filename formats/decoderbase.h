// The base of the extended readers' decompressors and their exception.
//
// A reader creates the decoder that matches the file's compression, calls
// DecodeInit once, Decode once per block of packed data (a TIFF strip, an SGI
// row, a Targa image, a PSP channel), DecodeEnd once, and frees it. Every
// decoder reads at most PackedSize bytes from Source and writes at most
// UnpackedSize output units into Dest, whichever ends first: damaged input ends
// a decoder early or gives wrong pixels, never a read or write outside the two
// blocks.
#pragma once

#include <cstdint>
#include <string>

#include "base/exceptions.h"

namespace lx {

namespace graphiccompression {
// The messages of the decompressors.
inline constexpr const char* vxslz77error = "LZ77 decompression error.";
}  // namespace graphiccompression

// The decompressors' exception.
class EGraphicCompression : public Exception {
public:
    using Exception::Exception;
};

// Raises EGraphicCompression with the message.
[[noreturn]] void CompressionError(const std::string& message);

class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Source points to PackedSize packed bytes, Dest to room for UnpackedSize output
    // units (bytes, or pixels where a decoder says so). Only the decoders that say so
    // move the pointers. A negative size counts as 0.
    virtual void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) = 0;
    virtual void DecodeEnd() {}
    virtual void DecodeInit() {}
    // Codes Count units from Source into Dest; BytesStored receives the bytes written.
    // Does nothing unless a decoder says otherwise.
    virtual void Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored) {}
    virtual void EncodeInit() {}
    virtual void EncodeEnd() {}
};

}  // namespace lx
