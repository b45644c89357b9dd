// zlib compression and decompression streams over another TStream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/streams.h"

namespace lx {

class EZlibError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class ECompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};

// zlib's own level numbers: 0 (store) to 9 (smallest), -1 for its default.
constexpr int zcDefaultLevel = -1;

// Compresses everything written to it into one zlib-format stream (RFC 1950) written to
// the destination from its current position. Close() completes the stream and raises on
// any failure; the destructor only releases zlib's state.
class TCompressionStream : public TStream {
public:
    explicit TCompressionStream(TStream& dest, int level = zcDefaultLevel);
    ~TCompressionStream() override;
    TCompressionStream(const TCompressionStream&) = delete;
    TCompressionStream& operator=(const TCompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Only the position query (0 from the current position) is supported: the bytes taken in.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FTotalIn; }

    void Close();

private:
    void Deflate(int flush);

    struct State;
    std::unique_ptr<State> FState;
    TStream& FDest;
    std::vector<uint8_t> FOut;
    int64_t FTotalIn = 0;
    bool FClosed = false;
};

// Decompresses one zlib-format stream read from the source's current position. Read
// returns fewer bytes than asked only at the end of the compressed stream; data that is
// not valid zlib, or a source that ends before the stream does, raises EDecompressionError.
class TDecompressionStream : public TStream {
public:
    explicit TDecompressionStream(TStream& source);
    ~TDecompressionStream() override;
    TDecompressionStream(const TDecompressionStream&) = delete;
    TDecompressionStream& operator=(const TDecompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Only the position query (0 from the current position) is supported: the bytes given out.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return -1; }

    // Reads to the end of the compressed stream, checking its trailer; returns the number of
    // further decompressed bytes that were skipped.
    int64_t Finish();
    bool AtEnd() const { return FEnd; }

private:
    struct State;
    std::unique_ptr<State> FState;
    TStream& FSource;
    std::vector<uint8_t> FIn;
    int64_t FTotalOut = 0;
    bool FEnd = false;        // the compressed stream is complete
    bool FSourceEnd = false;  // the source has no more bytes
};

}  // namespace lx
