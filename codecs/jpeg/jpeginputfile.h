// The concrete JPEG input streams: one reading a file it opens and owns, one
// reading a stream the caller keeps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/jpeg/jpeginputstream.h"

namespace lx {

// Shared buffer handling of the two streams below.
class TJpegBufferedInputStream : public TJpegInputStream {
public:
    explicit TJpegBufferedInputStream(int32_t bufferSize);

    void FillBuffer() override;
    bool EndReached() override { return EndOfData; }
    int32_t Tell() override;
    void Seek(int32_t position) override;

    std::vector<uint8_t> Buffer;
    bool EndOfData = false;

protected:
    virtual TStream* Source() = 0;
};

class TJpegInputFileStream : public TJpegBufferedInputStream {
public:
    explicit TJpegInputFileStream(int32_t bufferSize) : TJpegBufferedInputStream(bufferSize) {}
    ~TJpegInputFileStream() override { Close(); }

    // Opens the file for reading; the buffer is filled by the first read.
    void Open(const std::string& fileName);
    void Close() { Stream.reset(); }

    std::unique_ptr<TFileStream> Stream;

protected:
    TStream* Source() override { return Stream.get(); }
};

class TJpegInputTStream : public TJpegBufferedInputStream {
public:
    explicit TJpegInputTStream(int32_t bufferSize) : TJpegBufferedInputStream(bufferSize) {}

    TStream* Stream = nullptr;  // the caller's stream, never freed here

protected:
    TStream* Source() override { return Stream; }
};

}  // namespace lx
