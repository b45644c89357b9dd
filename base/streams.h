// Byte streams: the abstract TStream, a buffered file stream and a memory stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace lx {

// The message of a read that finds too few bytes.
inline constexpr char SReadError[] = "Stream read error";

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Transfer up to count bytes; return how many moved (0 at end of data).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Move the position and return the new one.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    // The stream's bytes, position 0 to GetSize(), when it keeps them all in memory
    // (null otherwise): readers take them in place instead of copying them. Valid
    // until the stream is written or resized.
    virtual const uint8_t* MemoryView() { return nullptr; }

    int64_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }
    int64_t Position() { return GetPosition(); }
    int64_t Size() { return GetSize(); }

    // Like Read/Write, but a short transfer raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copy count bytes from source (the rest of source from position 0 when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A file stream with its own buffer. Opening fails with EFOpenError, creating
// with EFCreateError. Close() flushes and closes, raising on any failure, so
// that a full disk is never reported as a successful save; the destructor
// closes quietly (it must not throw) and is only the fallback on error paths.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    // A stream over a file the caller has open (a descriptor, or a Windows HANDLE),
    // read and written from its start; the handle stays the caller's: Close
    // flushes without closing it. Messages name fileName.
    TFileStream(intptr_t handle, const std::string& fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    void Flush();
    void Close();
    const std::string& FileName() const { return FFileName; }

private:
    void FlushWrite();
    void DropReadBuffer();

    std::string FFileName;
    intptr_t FHandle = -1;  // the system's handle (a descriptor, or a Windows HANDLE); -1 when closed
    bool FOwnsHandle = true;
    std::vector<uint8_t> FBuffer;
    // Read buffer: bytes [FBufPos, FBufLen) are unread; FFilePos is the file's
    // position at the end of the buffer. Write buffer: FWriteLen bytes pending,
    // to go at FFilePos.
    size_t FBufPos = 0, FBufLen = 0, FWriteLen = 0;
    int64_t FFilePos = 0;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const void* data, size_t size) : FData(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;
    const uint8_t* MemoryView() override { return FData.data(); }

    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    void Clear() { FData.clear(); FPosition = 0; }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A read-only stream over memory owned by someone else.
class TReadOnlyMemoryStream : public TStream {
public:
    TReadOnlyMemoryStream(const void* data, size_t size) : FData(static_cast<const uint8_t*>(data)), FSize(static_cast<int64_t>(size)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }
    const uint8_t* MemoryView() override { return FData; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

// Whole-file helpers.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);
// Saves through SaveFileReplacing: a failed write leaves an existing file as it was.
void WriteFileBytes(const std::string& fileName, const void* data, size_t size);

}  // namespace lx
