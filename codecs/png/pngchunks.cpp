/*
 * Writes PNG files chunk by chunk onto a TStream. Each TBloc writes a zero length and its type
 * when it is built, appends data through Write while updating a CRC over type and data, and in
 * Finish seeks back to patch the length and then appends the CRC. The fixed chunks (IHDR, PLTE,
 * tRNS, IEND) write their whole data in the constructor, so only Finish remains. TBlocIDAT buffers
 * image bytes into 32768-byte pieces, deflates each piece and writes the compressed output through
 * the base Write; its Finish drains zlib and then finishes the chunk.
 */
#include "codecs/png/pngchunks.h"

#include "base/bytes.h"
#include "base/format.h"
#include "codecs/io/crc32.h"
#include "codecs/png/pngtypes.h"

namespace lx {

namespace {
constexpr size_t kPiece = 32768;
constexpr size_t kOutput = 32813;  // a 32768-byte piece at level 9 always fits

// PNG stores every length and CRC as four big-endian bytes.
void WriteBigEndian(TStream& stream, uint32_t v) {
    uint8_t b[4];
    StoreBE32(b, v);
    stream.WriteBuffer(b, 4);
}
}  // namespace

void WritePngSignature(TStream& stream) { stream.WriteBuffer(kPngSignature, 8); }

// The CRC covers the type and the data but not the length, so it starts from the type bytes.
uint32_t ChunkTypeCrc(const char* type) { return Crc32(type, 4); }

void UpdateChunkCrc(uint32_t& crc, const void* data, size_t count) {
    // Crc holds a finished CRC-32, with its final inversion applied. Undoing the inversion gives
    // back the running register so more bytes can be added, and the result is inverted again.
    crc = Crc32UpdateRegister(crc ^ 0xFFFFFFFFu, static_cast<const uint8_t*>(data), count) ^ 0xFFFFFFFFu;
}

// The length is a zero placeholder. Finish patches it by seeking back to StartPosition, so the
// stream must support seeking whenever data was written.
TBloc::TBloc(TStream& stream, const char* type) : BlocType(type, 4), Stream(stream) {
    StartPosition = Stream.Position();
    WriteBigEndian(Stream, 0);
    Stream.WriteBuffer(type, 4);
    Crc = ChunkTypeCrc(type);
}

void TBloc::Write(const void* data, uint32_t count) {
    // An empty write changes neither the length nor the CRC.
    if (count == 0) return;
    // The format caps a chunk's data at 2^31 - 1 bytes.
    if (uint64_t(DataLength) + count > 0x7FFFFFFFu) throw Exception("PNG: chunk data too large");
    DataLength += count;
    Stream.WriteBuffer(data, count);
    UpdateChunkCrc(Crc, data, count);
}

void TBloc::Finish() {
    // With no data the zero placeholder is already correct, so no seek is needed. An IEND chunk
    // never seeks.
    if (DataLength > 0) {
        int64_t end = Stream.Position();
        Stream.SetPosition(StartPosition);
        WriteBigEndian(Stream, DataLength);
        Stream.SetPosition(end);
    }
    WriteBigEndian(Stream, Crc);
}

TBlocIHDR::TBlocIHDR(TStream& stream, uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, uint8_t compressionMethod,
                     uint8_t filterMethod, uint8_t interlaceMethod)
    : TBloc(stream, "IHDR") {
    // The first eight bytes are filled next by the two StoreBE32 calls: width at offset 0 and
    // height at offset 4.
    uint8_t d[13] = {0, 0, 0, 0, 0, 0, 0, 0, bitDepth, colorType, compressionMethod, filterMethod, interlaceMethod};
    StoreBE32(d, width);
    StoreBE32(d + 4, height);
    Write(d, 13);
}

TBlocPLTE::TBlocPLTE(TStream& stream, const std::vector<uint8_t>& entries) : TBloc(stream, "PLTE") {
    Write(entries.data(), static_cast<uint32_t>(entries.size()));
}

TBloctRNS::TBloctRNS(TStream& stream, const std::vector<uint8_t>& alphas) : TBloc(stream, "tRNS") {
    Write(alphas.data(), static_cast<uint32_t>(alphas.size()));
}

TBloctRNS::TBloctRNS(TStream& stream, const pngchunks::TRGB& color) : TBloc(stream, "tRNS") {
    // Each sample goes out as a two-byte big-endian value whose high byte is zero.
    uint8_t d[6] = {0, color.red, 0, color.green, 0, color.blue};
    Write(d, 6);
}

TBlocIEND::TBlocIEND(TStream& stream) : TBloc(stream, "IEND") {}

TBlocIDAT::TBlocIDAT(TStream& stream) : TBloc(stream, "IDAT"), ZStream() {
    int rc = deflateInit(&ZStream, 9);
    if (rc != Z_OK) throw Exception(Format("PNG: zlib deflate error %d", rc));
}

TBlocIDAT::~TBlocIDAT() { deflateEnd(&ZStream); }

void TBlocIDAT::Compress(const uint8_t* data, size_t count, int flush) {
    uint8_t out[kOutput];
    // zlib's input pointer is not const, although deflate only reads from it.
    ZStream.next_in = const_cast<Bytef*>(data);
    ZStream.avail_in = static_cast<uInt>(count);
    // Called until the input is used up and, when finishing, until the end of the stream.
    for (;;) {
        ZStream.next_out = out;
        ZStream.avail_out = kOutput;
        int rc = deflate(&ZStream, flush);
        // Z_BUF_ERROR with an untouched output buffer only means deflate could make no progress,
        // so it is accepted here. It throws below if the loop would not end.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && ZStream.avail_out == kOutput))
            throw Exception(Format("PNG: zlib deflate error %d", rc));
        // The qualified call is needed: TBlocIDAT::Write hides the base Write and would buffer the
        // compressed bytes again instead of emitting them.
        TBloc::Write(out, static_cast<uint32_t>(kOutput - ZStream.avail_out));
        // A flush call ends once all input is consumed and deflate left room in the output buffer,
        // which means nothing is left pending. A finish call ends only at Z_STREAM_END.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (ZStream.avail_in == 0 && ZStream.avail_out != 0)) break;
        if (rc == Z_BUF_ERROR) throw Exception(Format("PNG: zlib deflate error %d", rc));
    }
}

void TBlocIDAT::Write(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Example: with 30000 bytes pending and 5000 arriving, 2768 bytes complete a piece, that piece
    // is compressed, and 2232 bytes are kept as the new Pending.
    if (Pending.size() + count < kPiece) {
        Pending.insert(Pending.end(), p, p + count);
        return;
    }
    if (!Pending.empty()) {
        size_t take = kPiece - Pending.size();
        Pending.insert(Pending.end(), p, p + take);
        Compress(Pending.data(), kPiece, Z_PARTIAL_FLUSH);
        Pending.clear();
        p += take;
        count -= take;
    }
    // Whole pieces are compressed straight from the caller's memory, without copying them into
    // Pending.
    while (count >= kPiece) {
        Compress(p, kPiece, Z_PARTIAL_FLUSH);
        p += kPiece;
        count -= kPiece;
    }
    Pending.assign(p, p + count);
}

void TBlocIDAT::Finish() {
    // This runs even when Pending is empty, so the zlib stream is always terminated.
    Compress(Pending.data(), Pending.size(), Z_FINISH);
    Pending.clear();
    TBloc::Finish();
}

}  // namespace lx
