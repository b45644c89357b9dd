#include "codecs/gif/gifinputfilestream.h"

namespace lx {

TGifInputFileStream::TGifInputFileStream(int32_t bufferSize) : Buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 65536) {}

void TGifInputFileStream::Open(const std::string& fileName) {
    Close();
    InputFile = std::make_unique<TFileStream>(fileName, fmOpenRead);
    EndOfFile = false;
    Current = BufferLimit = nullptr;
    BitMode = false;
}

void TGifInputFileStream::Close() {
    InputFile.reset();
    Current = BufferLimit = nullptr;
}

void TGifInputFileStream::FillBuffer() {
    int64_t n = 0;
    if (InputFile) n = InputFile->Read(Buffer.data(), static_cast<int64_t>(Buffer.size()));
    if (n > 0) {
        Current = Buffer.data();
        BufferLimit = Current + n;
    } else {
        Current = BufferLimit = nullptr;
    }
    if (n < static_cast<int64_t>(Buffer.size())) EndOfFile = true;
}

int64_t TGifInputFileStream::Tell() {
    if (!InputFile) return 0;
    int64_t buffered = Current < BufferLimit ? BufferLimit - Current : 0;
    return InputFile->GetPosition() - buffered;
}

void TGifInputFileStream::Seek(int64_t position) {
    BitMode = false;
    Current = BufferLimit = nullptr;
    if (!InputFile) return;
    InputFile->SetPosition(position);
    EndOfFile = false;
}

}  // namespace lx
