#include "codecs/png/pnginputfilestream.h"

namespace lx {

namespace {
[[noreturn]] void PrematureEnd() { throw pnginputstream::EStreamError("Premature End of File"); }
}  // namespace

void TPngInputFileStream::Open(const std::string& fileName) {
    Close();
    Attach(nullptr, std::make_unique<TFileStream>(fileName, fmOpenRead));
}

void TPngInputFileStream::Close() {
    FOwned.reset();
    FSource = nullptr;
    FRemaining = 0;
}

void TPngInputFileStream::Attach(TStream* source, std::unique_ptr<TStream> owned) {
    FOwned = std::move(owned);
    FSource = FOwned ? FOwned.get() : source;
    FRemaining = FSource->Size() - FSource->Position();
    if (FRemaining < 0) FRemaining = 0;
}

void TPngInputFileStream::ReadExactly(void* buffer, int64_t count) {
    if (!FSource || count > FRemaining) PrematureEnd();
    if (count > 0 && FSource->Read(buffer, count) != count) PrematureEnd();
    FRemaining -= count;
}

uint32_t TPngInputFileStream::ReadLong() {
    uint8_t b[4];
    ReadExactly(b, 4);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

const uint8_t* TPngInputFileStream::ReadChunkData(uint32_t count) {
    // Refuse before sizing the buffer: the file must still hold the bytes.
    if (!FSource || count > FRemaining) PrematureEnd();
    if (Buffer.size() < count) Buffer.resize(count);
    ReadExactly(Buffer.data(), count);
    return Buffer.data();
}

void TPngInputFileStream::ReadString(int32_t count, std::string& s) {
    if (count < 0) count = 0;
    s.assign(static_cast<size_t>(count), '\0');
    ReadExactly(&s[0], count);
}

}  // namespace lx
