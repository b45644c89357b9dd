#include "base/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace lx {

namespace {
constexpr size_t kFileBufferSize = 64 * 1024;

std::string ErrnoText() { return std::strerror(errno); }
}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::GetSize() {
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0 || Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), ErrnoText().c_str()));
    } else {
        int flags = O_CLOEXEC;
        switch (mode & 3) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
        FHandle = ::open(fileName.c_str(), flags);
        if (FHandle < 0) throw EFOpenError(Format("Cannot open file \"%s\": %s", fileName.c_str(), ErrnoText().c_str()));
        struct stat st;
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            throw EFOpenError(Format("Cannot open file \"%s\": Is a directory", fileName.c_str()));
        }
    }
    FBuffer.resize(kFileBufferSize);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) {
        try {
            FlushWrite();
        } catch (...) {
            // A destructor must not throw; callers that care call Close().
        }
        ::close(FHandle);
    }
}

void TFileStream::FlushWrite() {
    size_t done = 0;
    while (done < FWriteLen) {
        ssize_t n = ::pwrite(FHandle, FBuffer.data() + done, FWriteLen - done, FFilePos + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            FWriteLen = 0;
            throw EWriteError(Format("Cannot write to file \"%s\": %s", FFileName.c_str(), n < 0 ? ErrnoText().c_str() : "no space left"));
        }
        done += static_cast<size_t>(n);
    }
    FFilePos += static_cast<int64_t>(FWriteLen);
    FWriteLen = 0;
}

void TFileStream::DropReadBuffer() {
    // The logical position is FFilePos - unread bytes.
    FFilePos -= static_cast<int64_t>(FBufLen - FBufPos);
    FBufPos = FBufLen = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    if (FWriteLen) FlushWrite();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t total = 0;
    while (count > 0) {
        if (FBufPos < FBufLen) {
            size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(FBufLen - FBufPos)));
            std::memcpy(out, FBuffer.data() + FBufPos, n);
            FBufPos += n;
            out += n;
            count -= static_cast<int64_t>(n);
            total += static_cast<int64_t>(n);
            continue;
        }
        // Large reads bypass the buffer.
        if (count >= static_cast<int64_t>(FBuffer.size())) {
            ssize_t n = ::pread(FHandle, out, static_cast<size_t>(count), FFilePos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError(Format("Cannot read file \"%s\": %s", FFileName.c_str(), ErrnoText().c_str()));
            if (n == 0) break;
            FFilePos += n;
            out += n;
            count -= n;
            total += n;
            continue;
        }
        ssize_t n = ::pread(FHandle, FBuffer.data(), FBuffer.size(), FFilePos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(Format("Cannot read file \"%s\": %s", FFileName.c_str(), ErrnoText().c_str()));
        if (n == 0) break;
        FBufPos = 0;
        FBufLen = static_cast<size_t>(n);
        FFilePos += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    if (FBufLen) DropReadBuffer();
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        size_t room = FBuffer.size() - FWriteLen;
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
        std::memcpy(FBuffer.data() + FWriteLen, in, n);
        FWriteLen += n;
        in += n;
        left -= static_cast<int64_t>(n);
        if (FWriteLen == FBuffer.size()) FlushWrite();
    }
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (FHandle < 0) return 0;
    int64_t cur = FFilePos + static_cast<int64_t>(FWriteLen) - static_cast<int64_t>(FBufLen - FBufPos);
    int64_t target;
    switch (origin) {
        case soFromBeginning: target = offset; break;
        case soFromCurrent: target = cur + offset; break;
        default: target = GetSize() + offset; break;
    }
    if (target == cur) return cur;
    if (target < 0) throw EStreamError(Format("Cannot seek before the start of \"%s\"", FFileName.c_str()));
    if (FWriteLen) FlushWrite();
    // Stay inside the read buffer where possible.
    if (FBufLen) {
        int64_t bufStart = FFilePos - static_cast<int64_t>(FBufLen);
        if (target >= bufStart && target <= FFilePos) {
            FBufPos = static_cast<size_t>(target - bufStart);
            return target;
        }
    }
    FBufPos = FBufLen = 0;
    FFilePos = target;
    return target;
}

int64_t TFileStream::GetSize() {
    if (FHandle < 0) return 0;
    struct stat st;
    if (::fstat(FHandle, &st) != 0) throw EStreamError(Format("Cannot read the size of \"%s\": %s", FFileName.c_str(), ErrnoText().c_str()));
    int64_t size = st.st_size;
    return std::max(size, FFilePos + static_cast<int64_t>(FWriteLen));
}

void TFileStream::SetSize(int64_t newSize) {
    if (FHandle < 0) return;
    int64_t pos = GetPosition();
    if (FWriteLen) FlushWrite();
    FBufPos = FBufLen = 0;
    FFilePos = pos;
    if (::ftruncate(FHandle, newSize) != 0) throw EWriteError(Format("Cannot resize file \"%s\": %s", FFileName.c_str(), ErrnoText().c_str()));
    if (FFilePos > newSize) FFilePos = newSize;
}

void TFileStream::Flush() {
    if (FHandle >= 0 && FWriteLen) FlushWrite();
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    int h = FHandle;
    try {
        FlushWrite();
    } catch (...) {
        ::close(h);
        FHandle = -1;
        throw;
    }
    FHandle = -1;
    if (::close(h) != 0) throw EWriteError(Format("Cannot close file \"%s\": %s", FFileName.c_str(), ErrnoText().c_str()));
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t avail = static_cast<int64_t>(FData.size()) - FPosition;
    if (count <= 0 || avail <= 0) return 0;
    int64_t n = std::min(count, avail);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end = FPosition + count;
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : static_cast<int64_t>(FData.size()) + offset;
    if (target < 0) throw EStreamError("Cannot seek before the start of a memory stream");
    FPosition = target;
    return target;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative memory stream size");
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t size = source.GetSize();
    FData.assign(static_cast<size_t>(size), 0);
    if (size) source.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    FData = ReadFileBytes(fileName);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
    if (!FData.empty()) dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) { WriteFileBytes(fileName, FData.data(), FData.size()); }

// ---------------------------------------------------------------- TReadOnlyMemoryStream

int64_t TReadOnlyMemoryStream::Read(void* buffer, int64_t count) {
    int64_t avail = FSize - FPosition;
    if (count <= 0 || avail <= 0) return 0;
    int64_t n = std::min(count, avail);
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) { throw EWriteError("Stream is read-only"); }

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FSize + offset;
    if (target < 0) throw EStreamError("Cannot seek before the start of a memory stream");
    FPosition = target;
    return target;
}

// ---------------------------------------------------------------- helpers

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    int64_t size = f.GetSize();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size) f.ReadBuffer(data.data(), size);
    return data;
}

void WriteFileBytes(const std::string& fileName, const void* data, size_t size) {
    TFileStream f(fileName, fmCreate);
    if (size) f.WriteBuffer(data, static_cast<int64_t>(size));
    f.Close();
}

}  // namespace lx
