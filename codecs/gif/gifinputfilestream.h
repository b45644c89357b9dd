// TGifInputStream fed from a file through a growable buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/gif/gifinputstream.h"

namespace lx {

class TGifInputFileStream : public TGifInputStream {
public:
    // The buffer gets bufferSize bytes, or 65536 when bufferSize is 0.
    explicit TGifInputFileStream(int32_t bufferSize = 0);
    ~TGifInputFileStream() override { Close(); }

    // Opens the named file for reading (an open one is closed first); the file
    // stream's errors pass through.
    void Open(const std::string& fileName);
    void Close();

    void FillBuffer() override;
    bool EndReached() override { return EndOfFile; }

    // The file position of the byte at Current.
    int64_t Tell();
    // Leaves bit mode (without the terminator check), drops the buffered bytes and
    // moves the file to an absolute position.
    void Seek(int64_t position);

    std::unique_ptr<TFileStream> InputFile;
    bool EndOfFile = true;
    std::vector<uint8_t> Buffer;
};

}  // namespace lx
