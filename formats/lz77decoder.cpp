/*
 * Runs zlib's inflate for the decoder: DecodeInit opens a stream, each Decode feeds one packed
 * block into one output window, and DecodeEnd or the destructor releases it. ZLibResult carries
 * every call's outcome; any value but Z_OK, including an earlier Z_STREAM_END, stops a stream that
 * is not reset.
 */
#include "formats/lz77decoder.h"

namespace lx {

TLZ77Decoder::TLZ77Decoder(int32_t flushMode, bool autoReset) : FlushMode(flushMode), AutoReset(autoReset) {}

TLZ77Decoder::~TLZ77Decoder() { DecodeEnd(); }

void TLZ77Decoder::DecodeInit() {
    DecodeEnd();  // a second start begins afresh
    FStream = z_stream{};
    ZLibResult = inflateInit(&FStream);
    if (ZLibResult < 0) CompressionError(graphiccompression::vxslz77error);
    FStarted = true;
    // A reset keeps this setting.
    if (!CheckData) inflateValidate(&FStream, 0);
}

void TLZ77Decoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    FStream.next_in = const_cast<Bytef*>(Source);
    FStream.avail_in = PackedSize > 0 ? static_cast<uInt>(PackedSize) : 0;
    if (!FStarted) {
        ZLibResult = Z_STREAM_ERROR;
        return;
    }
    if (AutoReset) ZLibResult = inflateReset(&FStream);
    // Without AutoReset a finished or failed stream keeps its ZLibResult, so later calls write
    // nothing.
    if (ZLibResult != Z_OK) return;
    FStream.next_out = Dest;
    FStream.avail_out = UnpackedSize > 0 ? static_cast<uInt>(UnpackedSize) : 0;
    ZLibResult = inflate(&FStream, FlushMode);
    Source = FStream.next_in;
    Dest = FStream.next_out;
}

void TLZ77Decoder::DecodeEnd() noexcept {
    if (!FStarted) return;
    FStarted = false;
    ZLibResult = inflateEnd(&FStream);
}

}  // namespace lx
