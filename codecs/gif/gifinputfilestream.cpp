#include "codecs/gif/gifinputfilestream.h"

#include <algorithm>

namespace lx {

TGifInputFileStream::TGifInputFileStream(int32_t bufferSize) : BufferSize(bufferSize > 0 ? bufferSize : 65536) {}

void TGifInputFileStream::Open(const std::string& fileName) {
    Close();
    InputFile = std::make_unique<TFileStream>(fileName, fmOpenRead);
    Reader = std::make_unique<TBoundedReader>(*InputFile);
    EndOfFile = false;
    Current = BufferLimit = nullptr;
    BitMode = false;
}

void TGifInputFileStream::Close() {
    // The reader puts the file back where it stopped, so it goes first.
    Reader.reset();
    InputFile.reset();
    Current = BufferLimit = nullptr;
}

void TGifInputFileStream::FillBuffer() {
    Current = BufferLimit = nullptr;
    if (!Reader) {
        EndOfFile = true;
        return;
    }
    // The bytes stay in the reader's window until the next call on it, which only
    // comes once they are used up.
    int64_t n = std::min<int64_t>(BufferSize, Reader->Remaining());
    while (n > 0) {
        if (const uint8_t* p = Reader->TryTake(static_cast<size_t>(n))) {
            Current = p;
            BufferLimit = p + n;
            break;
        }
        // The file is shorter than its size said: the reader now knows how much is left.
        n = std::min<int64_t>(BufferSize, Reader->Remaining());
    }
    EndOfFile = Reader->AtEnd();
}

int64_t TGifInputFileStream::Tell() const {
    if (!Reader) return 0;
    const int64_t buffered = Current < BufferLimit ? BufferLimit - Current : 0;
    return Reader->Position() - buffered;
}

int64_t TGifInputFileStream::BytesLeft() const {
    if (!Reader) return 0;
    const int64_t buffered = Current < BufferLimit ? BufferLimit - Current : 0;
    return Reader->Remaining() + buffered;
}

void TGifInputFileStream::ReturnBuffered() {
    if (!Reader) return;
    const int64_t position = Tell();
    Current = BufferLimit = nullptr;
    // The bytes still lie in the reader's window: this only moves its cursor back.
    Reader->TrySeek(position);
    EndOfFile = Reader->AtEnd();
}

void TGifInputFileStream::Seek(int64_t position) {
    BitMode = false;
    if (!Reader) return;
    ReturnBuffered();
    Reader->TrySeek(std::clamp<int64_t>(position, 0, Reader->Size()));
    EndOfFile = Reader->AtEnd();
}

int64_t TGifInputFileStream::SubBlockDataAhead(int64_t enough) {
    if (!Reader) return 0;
    // Mostly the count is settled within the bytes at hand.
    int64_t data = 0;
    for (const uint8_t* p = Current; p < BufferLimit && BufferLimit - p > *p; p += 1 + *p) {
        if (*p == 0) return data;
        data += *p;
        if (data >= enough) return data;
    }
    // Otherwise the walk goes on in the file, from the start of the chain.
    ReturnBuffered();
    const int64_t start = Reader->Position();
    data = 0;
    uint8_t size = 0;
    while (data < enough && Reader->TryU8(size) && size != 0) {
        const int64_t present = std::min<int64_t>(size, Reader->Remaining());
        data += present;
        if (present < size) break;
        Reader->TrySkip(size);
    }
    Reader->TrySeek(start);
    EndOfFile = Reader->AtEnd();
    return data;
}

}  // namespace lx
