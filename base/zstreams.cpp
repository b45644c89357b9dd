/*
 * Wraps zlib as two one-way streams over another TStream. TCompressionStream feeds written bytes
 * to deflate and passes each output chunk straight to the destination; only Close emits the
 * stream's final bytes. TDecompressionStream refills a 256 KB input chunk from the source as zlib
 * consumes it and inflates into the caller's buffer. Each keeps its z_stream in a State held by
 * unique_ptr, and Seek answers only the position query, with the bytes written or read so far.
 */
#include "base/zstreams.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/format.h"

namespace lx {

namespace {
// Size of the staging buffer each stream keeps: deflate's output chunk, or inflate's input chunk.
constexpr size_t kChunk = 256 * 1024;
// zlib counts in 32-bit unsigned integers; larger transfers go in pieces of this size.
constexpr int64_t kMaxPiece = 1 << 30;

// Prefers zlib's own message; otherwise names the return code, and an unlisted one such as
// Z_VERSION_ERROR becomes "error" followed by its number.
std::string ZlibText(const z_stream& z, int code) {
    if (z.msg) return z.msg;
    switch (code) {
        case Z_MEM_ERROR: return "out of memory";
        case Z_BUF_ERROR: return "buffer error";
        case Z_STREAM_ERROR: return "stream error";
        case Z_DATA_ERROR: return "data error";
        case Z_NEED_DICT: return "preset dictionary required";
        default: return Format("error %d", code);
    }
}
}  // namespace

// ---------------------------------------------------------------- compression

struct TCompressionStream::State {
    z_stream z{};
};

TCompressionStream::TCompressionStream(TStream& dest, int level) : FState(std::make_unique<State>()), FDest(dest), FOut(kChunk) {
    int rc = deflateInit(&FState->z, level);
    if (rc != Z_OK) {
        std::string text = ZlibText(FState->z, rc);
        FState.reset();
        throw ECompressionError("Cannot start compression: " + text);
    }
}

TCompressionStream::~TCompressionStream() {
    if (FState) deflateEnd(&FState->z);
}

int64_t TCompressionStream::Read(void*, int64_t) { throw ECompressionError("Invalid stream operation: a compression stream cannot be read"); }

int64_t TCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == soFromCurrent) return FTotalIn;
    throw ECompressionError("Invalid stream operation: a compression stream cannot seek");
}

// With Z_NO_FLUSH it loops until the input is consumed and an output chunk came back partly empty,
// since a full chunk may mean more output is pending; with Z_FINISH it loops until Z_STREAM_END.
// Each round's output goes to the destination before the chunk is reused.
void TCompressionStream::Deflate(int flush) {
    z_stream& z = FState->z;
    for (;;) {
        z.next_out = FOut.data();
        z.avail_out = static_cast<uInt>(FOut.size());
        int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) throw ECompressionError("Compression failed: " + ZlibText(z, rc));
        size_t produced = FOut.size() - z.avail_out;
        if (produced) FDest.WriteBuffer(FOut.data(), static_cast<int64_t>(produced));
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END) return;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            return;
        }
    }
}

// avail_in is 32 bits, so 3 GiB goes in as three 1 GiB pieces, each fully consumed by Deflate
// before the pointer moves on.
int64_t TCompressionStream::Write(const void* buffer, int64_t count) {
    if (FClosed) throw ECompressionError("Invalid stream operation: the compression stream is closed");
    if (count <= 0) return 0;
    const auto* p = static_cast<const Bytef*>(buffer);
    int64_t left = count;
    while (left > 0) {
        int64_t piece = std::min(left, kMaxPiece);
        FState->z.next_in = const_cast<Bytef*>(p);
        FState->z.avail_in = static_cast<uInt>(piece);
        Deflate(Z_NO_FLUSH);
        p += piece;
        left -= piece;
    }
    FTotalIn += count;
    return count;
}

// A second call does nothing; afterwards Write throws. With no input left, Z_FINISH makes deflate
// emit its buffered data and the stream's trailer.
void TCompressionStream::Close() {
    if (FClosed) return;
    FClosed = true;
    FState->z.next_in = nullptr;
    FState->z.avail_in = 0;
    Deflate(Z_FINISH);
}

// ---------------------------------------------------------------- decompression

struct TDecompressionStream::State {
    z_stream z{};
};

TDecompressionStream::TDecompressionStream(TStream& source) : FState(std::make_unique<State>()), FSource(source), FIn(kChunk) {
    int rc = inflateInit(&FState->z);
    if (rc != Z_OK) {
        std::string text = ZlibText(FState->z, rc);
        FState.reset();
        throw EDecompressionError("Cannot start decompression: " + text);
    }
}

TDecompressionStream::~TDecompressionStream() {
    if (FState) inflateEnd(&FState->z);
}

int64_t TDecompressionStream::Write(const void*, int64_t) { throw EDecompressionError("Invalid stream operation: a decompression stream cannot be written"); }

int64_t TDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == soFromCurrent) return FTotalOut;
    throw EDecompressionError("Invalid stream operation: a decompression stream cannot seek");
}

// Returns fewer than count bytes only at the end of the compressed stream; a source that runs dry
// before then makes it throw.
int64_t TDecompressionStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FEnd) return 0;
    z_stream& z = FState->z;
    auto* out = static_cast<Bytef*>(buffer);
    int64_t done = 0;
    while (done < count && !FEnd) {
        // Refills only once zlib has used up the previous chunk; after the source returns 0 or
        // less it is never read again.
        if (z.avail_in == 0 && !FSourceEnd) {
            int64_t n = FSource.Read(FIn.data(), static_cast<int64_t>(FIn.size()));
            if (n <= 0) {
                FSourceEnd = true;
            } else {
                z.next_in = FIn.data();
                z.avail_in = static_cast<uInt>(n);
            }
        }
        // Output is likewise capped at kMaxPiece per inflate call, and done grows by what inflate
        // actually wrote.
        const int64_t piece = std::min(count - done, kMaxPiece);
        z.next_out = out + done;
        z.avail_out = static_cast<uInt>(piece);
        int rc = inflate(&z, Z_NO_FLUSH);
        done += piece - z.avail_out;
        if (rc == Z_STREAM_END) {
            FEnd = true;
        } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
            throw EDecompressionError("Invalid compressed data: " + ZlibText(z, rc));
        } else if (rc == Z_BUF_ERROR && z.avail_in == 0 && FSourceEnd) {
            throw EDecompressionError("Compressed data ends early");
        }
        // Otherwise (Z_BUF_ERROR with input left to fetch) the next round reads more.
    }
    FTotalOut += done;
    return done;
}

// Drains the remaining output through a scratch buffer so the stream stands at its end, returning
// how many bytes were discarded; bad data still throws from Read.
int64_t TDecompressionStream::Finish() {
    uint8_t scratch[4096];
    int64_t skipped = 0;
    while (!FEnd) skipped += Read(scratch, sizeof scratch);
    return skipped;
}

}  // namespace lx
