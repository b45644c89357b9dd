/*
 * Buffers the encoder's bytes in a fixed vector and writes them either to a file this object
 * creates and owns or to a stream the caller attaches. Open or Attach must come before any byte is
 * put, because they set Current and BufferLimit. Close, or else the destructor, flushes what
 * remains.
 */
#include "codecs/jpeg/jpegoutputstream.h"

namespace lx {

TJpegOutputFileStream::TJpegOutputFileStream() : Buffer(BufferSize) {}

TJpegOutputFileStream::~TJpegOutputFileStream() {
    try {
        if (Stream) FlushBuffer();
        if (FOwned) FOwned->Close();
    } catch (...) {
    }
}

void TJpegOutputFileStream::Open(const std::string& fileName) {
    FOwned = std::make_unique<TFileStream>(fileName, fmCreate);
    Stream = FOwned.get();
    OwnsStream = true;
    Current = Buffer.data();
    BufferLimit = Current + BufferSize;
}

void TJpegOutputFileStream::Attach(TStream* stream) {
    FOwned.reset();
    Stream = stream;
    OwnsStream = false;
    Current = Buffer.data();
    BufferLimit = Current + BufferSize;
}

void TJpegOutputFileStream::FlushBuffer() {
    int64_t count = Current - Buffer.data();
    // The pointers are reset before the write, so after a failed write these bytes are not written
    // again.
    Current = Buffer.data();
    BufferLimit = Current + BufferSize;
    if (count > 0 && Stream && Stream->Write(Buffer.data(), count) != count) throw EWriteError("Stream write error");
}

void TJpegOutputFileStream::Close() {
    if (!Stream) return;
    FlushBuffer();
    if (FOwned) {
        FOwned->Close();
        FOwned.reset();
    }
    Stream = nullptr;
}

}  // namespace lx
