// The chunk stream over a file it opens and owns, and the same over a block of
// memory. Both read through one bounded reader, whose shortfall is "Premature End
// of File".
#pragma once

#include <memory>

#include "base/boundedreader.h"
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
    uint32_t ReadChunkLength() override { return Reader().BE32(); }
    const uint8_t* ReadChunkData(uint32_t count) override;
    uint32_t ReadChunkCrc() override { return Reader().BE32(); }
    void ReadString(int32_t count, std::string& s) override;
    int64_t BytesLeft() override { return FReader ? FReader->Remaining() : 0; }

    bool AtEnd = false;

protected:
    // Reads size bytes of memory that the caller keeps alive.
    void AttachMemory(const void* data, size_t size);

private:
    TBoundedReader& Reader();

    // The reader goes before the file it reads.
    std::unique_ptr<TStream> FFile;
    std::unique_ptr<TBoundedReader> FReader;
};

// Reads a PNG file held in memory (owned by the caller, alive while reading).
class TPngInputMemoryStream : public TPngInputFileStream {
public:
    TPngInputMemoryStream(const void* data, size_t size) { AttachMemory(data, size); }
};

}  // namespace lx
