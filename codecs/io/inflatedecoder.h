// A pull decoder of a zlib stream (RFC 1950) holding deflate data (RFC 1951).
// ReadZlibHeader opens a stream; Decode hands out the output in pieces of any
// size and keeps its place between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "base/exceptions.h"
#include "codecs/io/inflatehuffmandecoder.h"
#include "codecs/io/inflateinputstream.h"

namespace lx {
namespace inflatedecoder {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace inflatedecoder

class TInflateDecoder {
public:
    TInflateDecoder();
    TInflateDecoder(const TInflateDecoder&) = delete;
    TInflateDecoder& operator=(const TInflateDecoder&) = delete;

    // Resets the decoder, reads and checks the two header bytes and the first
    // block header. The stream must stand on the first byte, not in bit mode.
    void ReadZlibHeader(TInflateInputStream& stream);
    // Writes up to count bytes; fewer only when the stream ends first. After the
    // end of the stream it returns 0 and reads nothing.
    uint32_t Decode(TInflateInputStream& stream, uint32_t count, uint8_t* buffer);
    // The same without copying, for counts up to kInPlaceLimit (a larger count is cut
    // to it): data points to the bytes in the decoder's own buffer, valid until the
    // next call.
    uint32_t DecodeInPlace(TInflateInputStream& stream, uint32_t count, const uint8_t*& data);
    static constexpr uint32_t kInPlaceLimit = 128 * 1024;

    uint32_t Adler = 1;
    bool FinalBlock = false;
    bool EndOfStream = true;
    uint32_t StoredCount = 0;
    bool Verbose = false;
    TInflateHuffmanDecoder LiteralDecoder;
    TInflateHuffmanDecoder DistanceDecoder;

private:
    // The output history: kHistory bytes of zeros (what distances reaching before
    // the start of the stream read), then the output. [FReadPos, FWritePos) has
    // been produced but not yet handed out; Adler covers up to FAdlerPos.
    static constexpr size_t kHistory = 32768;
    static constexpr size_t kRun = 256 * 1024;
    // Room past the run for what a step may write beyond its target: literals, a
    // match and the overshoot of its wide copies.
    static constexpr size_t kSlack = 512;
    std::vector<uint8_t> FWindow;
    size_t FWritePos = 0, FReadPos = 0, FAdlerPos = 0;
    bool FInStored = false;

    // Bits gathered ahead from the stream's current buffer (never from a later one).
    uint64_t FBitBuf = 0;
    int32_t FBitCount = 0;

    void StartBlock(TInflateInputStream& stream);
    void EndBlock(TInflateInputStream& stream);
    void ReadDynamicTables(TInflateInputStream& stream);
    void ReadAdlerChecksum(TInflateInputStream& stream);
    void LeaveBitMode(TInflateInputStream& stream);
    void Slide();
    // Produces output into the window until want bytes are pending, the window
    // run is full or the stream ends.
    void Produce(TInflateInputStream& stream, size_t want);
    void ProduceStored(TInflateInputStream& stream, size_t target);
    void ProduceHuffman(TInflateInputStream& stream, size_t target);

    void PullByte(TInflateInputStream& stream, const char* endMessage);
    uint32_t GetBits(TInflateInputStream& stream, int32_t n);
    uint32_t DecodeSymbol(TInflateInputStream& stream, const TInflateHuffmanDecoder& code);
};

}  // namespace lx
