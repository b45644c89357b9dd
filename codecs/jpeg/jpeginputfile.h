// The concrete JPEG input streams: one reading a file it opens and owns, one
// reading a stream the caller keeps. Both take their bytes from a bounded
// reader over the source, a piece of the requested buffer size at a time.
#pragma once

#include <memory>
#include <string>

#include "base/boundedreader.h"
#include "base/streams.h"
#include "codecs/jpeg/jpeginputstream.h"

namespace lx {

// Shared buffer handling of the two streams below.
class TJpegBufferedInputStream : public TJpegInputStream {
public:
    explicit TJpegBufferedInputStream(int32_t bufferSize);

    // Points Current and BufferLimit at the next piece of up to BufferSize bytes;
    // a short piece ends the data (EndOfData).
    void FillBuffer() override;
    bool EndReached() override { return EndOfData; }
    int32_t Tell() override;
    void Seek(int32_t position) override;
    int64_t Remaining() override;

    int32_t BufferSize;
    bool EndOfData = false;

protected:
    virtual TStream* Source() = 0;
    // Forgets the reader (before its source goes away); the next fill starts a new
    // one at the source's position.
    void DropReader();

private:
    TBoundedReader* Reader();

    std::unique_ptr<TBoundedReader> FReader;
    int64_t FOrigin = 0;  // the source's position where the reader began
};

class TJpegInputFileStream : public TJpegBufferedInputStream {
public:
    explicit TJpegInputFileStream(int32_t bufferSize) : TJpegBufferedInputStream(bufferSize) {}
    ~TJpegInputFileStream() override { Close(); }

    // Opens the file for reading; the buffer is filled by the first read.
    void Open(const std::string& fileName);
    void Close() {
        DropReader();
        Stream.reset();
    }

    std::unique_ptr<TFileStream> Stream;

protected:
    TStream* Source() override { return Stream.get(); }
};

class TJpegInputTStream : public TJpegBufferedInputStream {
public:
    explicit TJpegInputTStream(int32_t bufferSize) : TJpegBufferedInputStream(bufferSize) {}
    ~TJpegInputTStream() override { DropReader(); }

    TStream* Stream = nullptr;  // the caller's stream, never freed here

protected:
    TStream* Source() override { return Stream; }
};

}  // namespace lx
