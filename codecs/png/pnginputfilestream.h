// The chunk stream over a file it opens and owns, and the same over a block of
// memory.
#pragma once

#include <memory>
#include <vector>

#include "base/streams.h"
#include "codecs/png/pnginputstream.h"

namespace lx {

class TPngInputFileStream : public TPngInputStream {
public:
    ~TPngInputFileStream() override { Close(); }

    // Closes any open file, then opens fileName for reading.
    void Open(const std::string& fileName);
    void Close();

    bool EndReached() override { return AtEnd; }
    uint32_t ReadChunkLength() override { return ReadLong(); }
    const uint8_t* ReadChunkData(uint32_t count) override;
    uint32_t ReadChunkCrc() override { return ReadLong(); }
    void ReadString(int32_t count, std::string& s) override;

    bool AtEnd = false;

protected:
    // Reads from source, which the stream may own; size is the source's length.
    void Attach(TStream* source, std::unique_ptr<TStream> owned);

private:
    uint32_t ReadLong();
    void ReadExactly(void* buffer, int64_t count);

    std::vector<uint8_t> Buffer;
    std::unique_ptr<TStream> FOwned;
    TStream* FSource = nullptr;
    int64_t FRemaining = 0;
};

// Reads a PNG file held in memory (owned by the caller, alive while reading).
class TPngInputMemoryStream : public TPngInputFileStream {
public:
    TPngInputMemoryStream(const void* data, size_t size) {
        Attach(nullptr, std::make_unique<TReadOnlyMemoryStream>(data, size));
    }
};

}  // namespace lx
