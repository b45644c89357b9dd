// TGifInputStream fed from a file: a bounded reader over the file stream hands out
// its bytes window by window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/boundedreader.h"
#include "base/streams.h"
#include "codecs/gif/gifinputstream.h"

namespace lx {

class TGifInputFileStream : public TGifInputStream {
public:
    // Each fill hands out up to bufferSize bytes, or 65536 when bufferSize is 0.
    explicit TGifInputFileStream(int32_t bufferSize = 0);
    ~TGifInputFileStream() override { Close(); }

    // Opens the named file for reading (an open one is closed first); the file
    // stream's errors pass through.
    void Open(const std::string& fileName);
    void Close();

    void FillBuffer() override;
    bool EndReached() override { return EndOfFile; }

    // The file position of the byte at Current.
    int64_t Tell() const;
    // Leaves bit mode (without the terminator check), drops the buffered bytes and
    // moves to an absolute position (at most the end of the file).
    void Seek(int64_t position);
    // Bytes from Current to the end of the file.
    int64_t BytesLeft() const;
    // In byte mode, on the size byte of a chain of data sub-blocks: the data bytes
    // the chain holds in the file, counted up to at least enough (the count stops
    // there). The stream stays where it is.
    int64_t SubBlockDataAhead(int64_t enough);

    std::unique_ptr<TFileStream> InputFile;
    std::unique_ptr<TBoundedReader> Reader;
    // True once the reader has handed out the last byte of the file (and before a file is opened).
    bool EndOfFile = true;
    int32_t BufferSize;

private:
    // Gives the bytes not yet used back to the reader: its position becomes Tell().
    void ReturnBuffered();
};

}  // namespace lx
