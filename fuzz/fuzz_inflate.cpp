// Inflates the input as a zlib stream, fed in pieces whose size comes from the
// first byte, asking for output in pieces of varying size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/io/inflatedecoder.h"

namespace {
class PieceStream : public lx::TInflateInputStream {
public:
    PieceStream(const uint8_t* data, size_t size, size_t piece) : FData(data), FSize(size), FPiece(piece) {}
    void FillBuffer() override {
        size_t n = FSize - FPos < FPiece ? FSize - FPos : FPiece;
        FBuf.assign(FData + FPos, FData + FPos + n);  // a copy, so reads past it are caught
        FPos += n;
        Current = n ? FBuf.data() : nullptr;
        BufferLimit = n ? FBuf.data() + n : nullptr;
    }
    bool EndReached() override { return FPos >= FSize; }

private:
    const uint8_t* FData;
    size_t FSize, FPiece, FPos = 0;
    std::vector<uint8_t> FBuf;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = (data[0] & 0x3F) + 1;
    uint32_t outPiece = (data[0] >> 6) == 0 ? 1 : (data[0] >> 6) == 1 ? 97 : 65536;
    PieceStream stream(data + 1, size - 1, piece);
    lx::TInflateDecoder decoder;
    std::vector<uint8_t> out(outPiece);
    size_t total = 0;
    try {
        decoder.ReadZlibHeader(stream);
        while (total < (size_t(1) << 24)) {
            uint32_t got = decoder.Decode(stream, outPiece, out.data());
            total += got;
            if (got < outPiece) break;
        }
    } catch (const lx::Exception&) {
    }
    return 0;
}
