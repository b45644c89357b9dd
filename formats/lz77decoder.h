// Deflate data in the zlib format (TIFF compressions 8 and 32946, Paint Shop Pro
// channels, PNG image data) through zlib's inflate.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "formats/decoderbase.h"

namespace lx {

class TLZ77Decoder : public TDecoder {
public:
    // flushMode: zlib's flush argument for inflate (Z_PARTIAL_FLUSH or Z_FINISH).
    // autoReset: every Decode starts a stream of its own (TIFF strips); otherwise
    // successive Decode calls continue one stream.
    TLZ77Decoder(int32_t flushMode, bool autoReset);
    // zlib keeps a pointer to the stream record, so the decoder stays where it is.
    TLZ77Decoder(const TLZ77Decoder&) = delete;
    TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;
    ~TLZ77Decoder() override;

    // Raises EGraphicCompression "LZ77 decompression error." when zlib cannot start.
    void DecodeInit() override;
    // Inflates into Dest and moves Source and Dest past what was read and written.
    // After an end of stream or an error (ZLibResult not 0) a stream that is not reset
    // decodes nothing more. Never raises.
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Releases zlib's state; once only, whatever came before, and never raises.
    void DecodeEnd() noexcept override;

    uint32_t AvailableInput() const { return FStream.avail_in; }
    uint32_t AvailableOutput() const { return FStream.avail_out; }

    int32_t ZLibResult = Z_OK;  // the result of the last zlib call
    int32_t FlushMode;
    bool AutoReset;
    // False (set before DecodeInit): zlib neither computes nor compares the Adler-32 check at
    // the end of a stream, which then ends with Z_STREAM_END whatever its check says. For
    // callers that take damaged data as wrong pixels and never look at the check's verdict.
    bool CheckData = true;

private:
    z_stream FStream{};
    bool FStarted = false;
};

}  // namespace lx
