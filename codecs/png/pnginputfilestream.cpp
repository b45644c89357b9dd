#include "codecs/png/pnginputfilestream.h"

namespace lx {

namespace {
const char* const kPrematureEnd = "Premature End of File";

std::unique_ptr<TBoundedReader> MakeReader(std::unique_ptr<TBoundedReader> reader) {
    reader->SetShortfall<pnginputstream::EStreamError>(kPrematureEnd);
    return reader;
}
}  // namespace

void TPngInputFileStream::Open(const std::string& fileName) {
    Close();
    FFile = std::make_unique<TFileStream>(fileName, fmOpenRead);
    FReader = MakeReader(std::make_unique<TBoundedReader>(*FFile));
}

void TPngInputFileStream::AttachMemory(const void* data, size_t size) {
    Close();
    FReader = MakeReader(std::make_unique<TBoundedReader>(data, size));
}

void TPngInputFileStream::Close() {
    FReader.reset();
    FFile.reset();
    Current = BufferLimit = nullptr;
    ChunkData = nullptr;
}

TBoundedReader& TPngInputFileStream::Reader() {
    if (!FReader) throw pnginputstream::EStreamError(kPrematureEnd);
    return *FReader;
}

const uint8_t* TPngInputFileStream::ReadChunkData(uint32_t count) {
    TBoundedReader& reader = Reader();
    // The chunk together with its CRC, so that reading the CRC next leaves these bytes
    // where they are. A length beyond the file is refused before anything is sized for it.
    const uint8_t* data = reader.Peek(size_t{count} + 4);
    if (!data) reader.Fail();
    reader.Skip(count);
    return data;
}

void TPngInputFileStream::ReadString(int32_t count, std::string& s) {
    if (count < 0) count = 0;
    s.assign(static_cast<size_t>(count), '\0');
    Reader().Read(&s[0], static_cast<size_t>(count));
}

}  // namespace lx
