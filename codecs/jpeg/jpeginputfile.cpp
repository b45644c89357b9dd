#include "codecs/jpeg/jpeginputfile.h"

namespace lx {

TJpegBufferedInputStream::TJpegBufferedInputStream(int32_t bufferSize) : Buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1)) {}

void TJpegBufferedInputStream::FillBuffer() {
    TStream* source = Source();
    int64_t n = source ? source->Read(Buffer.data(), static_cast<int64_t>(Buffer.size())) : 0;
    if (n > 0) {
        Current = Buffer.data();
        BufferLimit = Current + n;
    } else {
        Current = BufferLimit = nullptr;
    }
    if (n != static_cast<int64_t>(Buffer.size())) EndOfData = true;
}

int32_t TJpegBufferedInputStream::Tell() {
    int64_t pending = Current < BufferLimit ? BufferLimit - Current : 0;
    return static_cast<int32_t>(Source()->Position() - pending);
}

void TJpegBufferedInputStream::Seek(int32_t position) {
    ExitBitMode();
    Source()->Seek(position, soFromBeginning);
    EndOfData = false;
    FillBuffer();
}

void TJpegInputFileStream::Open(const std::string& fileName) {
    Stream.reset();
    Stream = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
}

}  // namespace lx
