/*
 * Gives the two JPEG input streams their bytes in pieces taken from a bounded reader, created
 * lazily at the source's current position. That position is recorded in FOrigin so Tell can map
 * buffer positions back to source offsets. DropReader forgets the reader and the buffer together;
 * Seek and Close call it before repositioning or freeing the source.
 */
#include "codecs/jpeg/jpeginputfile.h"

#include <algorithm>

namespace lx {

TJpegBufferedInputStream::TJpegBufferedInputStream(int32_t bufferSize) : BufferSize(bufferSize > 0 ? bufferSize : 1) {}

TBoundedReader* TJpegBufferedInputStream::Reader() {
    if (!FReader) {
        TStream* source = Source();
        if (!source) return nullptr;
        FOrigin = source->GetPosition();
        FReader = std::make_unique<TBoundedReader>(*source);
    }
    return FReader.get();
}

void TJpegBufferedInputStream::DropReader() {
    Current = BufferLimit = nullptr;
    FReader.reset();
}

void TJpegBufferedInputStream::FillBuffer() {
    TBoundedReader* reader = Reader();
    const uint8_t* piece = nullptr;
    int64_t n = 0;
    if (reader) {
        // A source shorter than its size said gives fewer bytes on the second try.
        for (int attempt = 0; attempt < 2 && !piece; ++attempt) {
            n = std::min<int64_t>(BufferSize, reader->Remaining());
            if (n <= 0) break;
            piece = reader->TryTake(static_cast<size_t>(n));
        }
    }
    if (piece) {
        Current = piece;
        BufferLimit = piece + n;
    } else {
        n = 0;
        Current = BufferLimit = nullptr;
    }
    // A piece shorter than BufferSize, or no piece at all, marks the source as exhausted, and
    // EndOfData stops further fills.
    if (n != BufferSize) EndOfData = true;
}

int32_t TJpegBufferedInputStream::Tell() {
    const int64_t pending = Current < BufferLimit ? BufferLimit - Current : 0;
    if (!FReader) return Source() ? static_cast<int32_t>(Source()->GetPosition() - pending) : 0;
    // Unread buffer bytes are subtracted: origin 100, a reader at 4096 after one piece, and 3096
    // bytes still unread give 1100.
    return static_cast<int32_t>(FOrigin + FReader->Position() - pending);
}

void TJpegBufferedInputStream::Seek(int32_t position) {
    ExitBitMode();
    // ExitBitMode comes first because it moves Current back within the old buffer; the next reader
    // then starts at the new position.
    DropReader();
    Source()->Seek(position, soFromBeginning);
    EndOfData = false;
    FillBuffer();
}

int64_t TJpegBufferedInputStream::Remaining() {
    TBoundedReader* reader = Reader();
    const int64_t pending = Current < BufferLimit ? BufferLimit - Current : 0;
    return pending + (reader ? reader->Remaining() : 0);
}

void TJpegInputFileStream::Open(const std::string& fileName) {
    Close();
    Stream = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
}

}  // namespace lx
