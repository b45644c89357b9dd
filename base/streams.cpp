/*
 * Gives the byte streams their behaviour over system files and over memory. TFileStream reaches
 * the file only through positioned reads and writes on its handle, and tracks its own position in
 * FFilePos. Its one buffer serves either reading or writing, never both at once: Read and Seek
 * flush pending writes first, and Write first drops unread read bytes. The whole-file helpers read
 * a file in one ReadBuffer call, and write one through SaveFileReplacing, so a failed write leaves
 * the old file as it was.
 */
#include "base/streams.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/filenames.h"
#include "base/filesave.h"
#include "base/format.h"

namespace lx {

namespace {
// Size of each file stream's buffer. A read of at least this many bytes, made while the read
// buffer is empty, goes straight into the caller's memory.
constexpr size_t kFileBufferSize = 64 * 1024;

// The system's file calls: open, positioned read and write, size, truncation
// and close on a handle kept as an intptr_t (-1 = none). Failures return -1 or
// false and leave the reason for SystemErrorText.
#ifdef _WIN32
// File names reach the system as UTF-16. Files are shared for reading, writing
// and deleting, as on POSIX systems, so that a file one part of the program has
// open can still be read or replaced by another.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An error code of our own (the customer bit set): a folder named as a file.
constexpr DWORD kIsADirectory = 0x20000001;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Reports our own folder code first. Otherwise it gives the system's message with its trailing
// newlines, spaces and full stop cut off, or "system error N" when there is no message.
std::string SystemErrorText() {
    DWORD code = ::GetLastError();
    if (code == kIsADirectory) return "Is a directory";
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string r;
    if (n && text) {
        std::wstring w(text, n);
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
        r = Utf8FileName(w);
    }
    if (text) ::LocalFree(text);
    return r.empty() ? Format("system error %u", static_cast<unsigned>(code)) : r;
}

// CREATE_ALWAYS empties an existing file or makes a new one, opened for reading and writing.
intptr_t CreateSystemFile(const std::string& fileName) {
    HANDLE h = ::CreateFileW(SystemFileName(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

// Only the low two bits of mode choose the access, and any value other than write or read-write
// opens for reading. The share bits are ignored.
intptr_t OpenSystemFile(const std::string& fileName, uint32_t mode) {
    DWORD access = GENERIC_READ;
    if ((mode & 3) == fmOpenWrite) access = GENERIC_WRITE;
    if ((mode & 3) == fmOpenReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    std::wstring name = SystemFileName(fileName);
    HANDLE h = ::CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The system refuses to open a folder as a file ("access denied"): say what it is.
        DWORD error = ::GetLastError();
        DWORD a = ::GetFileAttributesW(name.c_str());
        ::SetLastError(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? kIsADirectory : error);
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

// Splits the position into OVERLAPPED's two 32-bit halves. For example, 0x100000010 gives Offset
// 0x10 and OffsetHigh 1.
OVERLAPPED At(int64_t pos) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
    return o;
}

int64_t ReadAt(intptr_t h, void* buffer, size_t count, int64_t pos) {
    // The count is capped at 1 GiB so it fits a DWORD. Callers loop on short counts.
    DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), got = 0;
    OVERLAPPED o = At(pos);
    // A read at or past the end reports ERROR_HANDLE_EOF. That becomes 0, meaning end of data, as
    // pread gives.
    if (!::ReadFile(AsHandle(h), buffer, want, &got, &o)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

int64_t WriteAt(intptr_t h, const void* buffer, size_t count, int64_t pos) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), done = 0;
    OVERLAPPED o = At(pos);
    if (!::WriteFile(AsHandle(h), buffer, want, &done, &o)) return -1;
    return done;
}

bool SystemFileSize(intptr_t h, int64_t& size) {
    LARGE_INTEGER n;
    if (!::GetFileSizeEx(AsHandle(h), &n)) return false;
    size = n.QuadPart;
    return true;
}

bool TruncateSystemFile(intptr_t h, int64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = size;
    // Moving the file pointer does not disturb the stream, because every read and write passes its
    // own offset.
    return ::SetFilePointerEx(AsHandle(h), to, nullptr, FILE_BEGIN) && ::SetEndOfFile(AsHandle(h));
}

bool CloseSystemFile(intptr_t h) { return ::CloseHandle(AsHandle(h)) != 0; }
#else
std::string SystemErrorText() { return std::strerror(errno); }

intptr_t CreateSystemFile(const std::string& fileName) {
    // 0666 is reduced by the umask. O_TRUNC empties an existing file.
    return ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

intptr_t OpenSystemFile(const std::string& fileName, uint32_t mode) {
    int flags = O_CLOEXEC;
    switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    int fd = ::open(fileName.c_str(), flags);
    struct stat st;
    // open succeeds on a folder opened read-only, so fstat catches it and reports EISDIR instead.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int64_t ReadAt(intptr_t h, void* buffer, size_t count, int64_t pos) {
    for (;;) {
        // A call interrupted by a signal is retried. Short counts go back to the caller, who
        // loops.
        ssize_t n = ::pread(static_cast<int>(h), buffer, count, pos);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int64_t WriteAt(intptr_t h, const void* buffer, size_t count, int64_t pos) {
    for (;;) {
        ssize_t n = ::pwrite(static_cast<int>(h), buffer, count, pos);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool SystemFileSize(intptr_t h, int64_t& size) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) return false;
    size = st.st_size;
    return true;
}

bool TruncateSystemFile(intptr_t h, int64_t size) { return ::ftruncate(static_cast<int>(h), size) == 0; }

bool CloseSystemFile(intptr_t h) { return ::close(static_cast<int>(h)) == 0; }
#endif
}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::GetSize() {
    // Finds the size by seeking to the end, then restores the position it found.
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

// Base streams have a fixed size, so any resize raises.
void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A negative count raises as well. So does a short read, including one at end of data.
    if (count < 0 || Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Count 0 means the whole source from position 0, whatever the source's position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    // The buffer holds at most 1 MiB. For example, a count of 3 MiB copies in three passes, and a
    // source that runs short raises EReadError through ReadBuffer.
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
    // fmCreate fills the high byte, so any mode with that byte set creates. For example, 0xFF40 &
    // 0xFF00 gives 0xFF00.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        FHandle = CreateSystemFile(fileName);
        if (FHandle < 0) throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), SystemErrorText().c_str()));
    } else {
        FHandle = OpenSystemFile(fileName, mode);
        if (FHandle < 0) throw EFOpenError(Format("Cannot open file \"%s\": %s", fileName.c_str(), SystemErrorText().c_str()));
    }
    FBuffer.resize(kFileBufferSize);
}

// The stream does not own this handle: Close and the destructor flush but never close it.
TFileStream::TFileStream(intptr_t handle, const std::string& fileName)
    : FFileName(fileName), FHandle(handle), FOwnsHandle(false), FBuffer(kFileBufferSize) {}

TFileStream::~TFileStream() {
    // A flush failure here is swallowed. Close is the place where such failures raise.
    if (FHandle >= 0) {
        try {
            FlushWrite();
        } catch (...) {
            // A destructor must not throw; callers that care call Close().
        }
        if (FOwnsHandle) CloseSystemFile(FHandle);
    }
}

// Loops because WriteAt may write fewer bytes than asked. A write of 0 bytes is taken as a full
// disk. FFilePos moves only after the whole pending block is written.
void TFileStream::FlushWrite() {
    size_t done = 0;
    while (done < FWriteLen) {
        int64_t n = WriteAt(FHandle, FBuffer.data() + done, FWriteLen - done, FFilePos + static_cast<int64_t>(done));
        if (n <= 0) {
            // Pending bytes are dropped before raising, so a later flush (Close, or the
            // destructor) does not write them again.
            FWriteLen = 0;
            throw EWriteError(Format("Cannot write to file \"%s\": %s", FFileName.c_str(), n < 0 ? SystemErrorText().c_str() : "no space left"));
        }
        done += static_cast<size_t>(n);
    }
    FFilePos += static_cast<int64_t>(FWriteLen);
    FWriteLen = 0;
}

// Rewinds FFilePos to the logical position so the next write lands there. For example, with
// FFilePos 100, FBufLen 40 and FBufPos 10, FFilePos becomes 70.
void TFileStream::DropReadBuffer() {
    // The logical position is FFilePos - unread bytes.
    FFilePos -= static_cast<int64_t>(FBufLen - FBufPos);
    FBufPos = FBufLen = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    // Pending bytes are flushed first, so the read sees them in the file.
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
            int64_t n = ReadAt(FHandle, out, static_cast<size_t>(count), FFilePos);
            if (n < 0) throw EReadError(Format("Cannot read file \"%s\": %s", FFileName.c_str(), SystemErrorText().c_str()));
            // End of data: the call returns fewer bytes than asked, or 0.
            if (n == 0) break;
            FFilePos += n;
            out += n;
            count -= n;
            total += n;
            continue;
        }
        // Refills the buffer from FFilePos, which then points just past the bytes it holds.
        int64_t n = ReadAt(FHandle, FBuffer.data(), FBuffer.size(), FFilePos);
        if (n < 0) throw EReadError(Format("Cannot read file \"%s\": %s", FFileName.c_str(), SystemErrorText().c_str()));
        if (n == 0) break;
        FBufPos = 0;
        FBufLen = static_cast<size_t>(n);
        FFilePos += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    // A write after a read must go at the logical position, not at the end of the buffered bytes.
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
        // A full buffer is flushed at once, so at most one buffer of bytes is ever pending. Write
        // always returns count, and failures surface as exceptions.
        if (FWriteLen == FBuffer.size()) FlushWrite();
    }
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (FHandle < 0) return 0;
    // The logical position is FFilePos plus pending writes minus unread bytes. At most one of the
    // two is nonzero.
    int64_t cur = FFilePos + static_cast<int64_t>(FWriteLen) - static_cast<int64_t>(FBufLen - FBufPos);
    int64_t target;
    switch (origin) {
        case soFromBeginning: target = offset; break;
        case soFromCurrent: target = cur + offset; break;
        // From the end, GetSize counts pending writes too.
        default: target = GetSize() + offset; break;
    }
    // A seek to where the stream already is leaves both buffers untouched.
    if (target == cur) return cur;
    if (target < 0) throw EStreamError(Format("Cannot seek before the start of \"%s\"", FFileName.c_str()));
    // Pending bytes belong at FFilePos, so they are written before the position changes.
    if (FWriteLen) FlushWrite();
    // Stay inside the read buffer where possible.
    if (FBufLen) {
        // The buffer covers [FFilePos - FBufLen, FFilePos). For example, with FFilePos 1040 and
        // FBufLen 40, a target of 1005 sets FBufPos to 5. The end itself is allowed and leaves
        // nothing unread.
        int64_t bufStart = FFilePos - static_cast<int64_t>(FBufLen);
        if (target >= bufStart && target <= FFilePos) {
            FBufPos = static_cast<size_t>(target - bufStart);
            return target;
        }
    }
    // Otherwise the buffer is dropped. A target past the end is allowed, and a write there extends
    // the file.
    FBufPos = FBufLen = 0;
    FFilePos = target;
    return target;
}

int64_t TFileStream::GetSize() {
    if (FHandle < 0) return 0;
    int64_t size = 0;
    if (!SystemFileSize(FHandle, size))
        throw EStreamError(Format("Cannot read the size of \"%s\": %s", FFileName.c_str(), SystemErrorText().c_str()));
    // Pending bytes are not in the system's size yet, so the end they reach is counted.
    return std::max(size, FFilePos + static_cast<int64_t>(FWriteLen));
}

void TFileStream::SetSize(int64_t newSize) {
    if (FHandle < 0) return;
    // The logical position is taken before the buffers are emptied, then set as FFilePos. It is
    // clamped when the file shrinks below it.
    int64_t pos = GetPosition();
    if (FWriteLen) FlushWrite();
    FBufPos = FBufLen = 0;
    FFilePos = pos;
    if (!TruncateSystemFile(FHandle, newSize))
        throw EWriteError(Format("Cannot resize file \"%s\": %s", FFileName.c_str(), SystemErrorText().c_str()));
    if (FFilePos > newSize) FFilePos = newSize;
}

void TFileStream::Flush() {
    if (FHandle >= 0 && FWriteLen) FlushWrite();
}

// FHandle becomes -1 on both paths, so the destructor neither flushes nor closes again. A flush
// failure still closes an owned handle before the error is rethrown.
void TFileStream::Close() {
    if (FHandle < 0) return;
    intptr_t h = FHandle;
    try {
        FlushWrite();
    } catch (...) {
        if (FOwnsHandle) CloseSystemFile(h);
        FHandle = -1;
        throw;
    }
    FHandle = -1;
    // A failing close raises too, so a save is not reported as done when the system refused it.
    if (FOwnsHandle && !CloseSystemFile(h)) throw EWriteError(Format("Cannot close file \"%s\": %s", FFileName.c_str(), SystemErrorText().c_str()));
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // avail can be negative after a seek past the end. Read then returns 0.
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
    // A write past the end grows the block and zero-fills any gap. For example, with size 10 and
    // position 20, writing 5 bytes gives size 25, with bytes 10 to 19 zero.
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : static_cast<int64_t>(FData.size()) + offset;
    // Seeking past the end is allowed. Read then gives 0, and Write fills the gap.
    if (target < 0) throw EStreamError("Cannot seek before the start of a memory stream");
    FPosition = target;
    return target;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative memory stream size");
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

// Reads the whole source from position 0. A source shorter than its reported size raises through
// ReadBuffer.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t size = source.GetSize();
    FData.assign(static_cast<size_t>(size), 0);
    if (size) source.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // Replaces the contents and moves to the start.
    FData = ReadFileBytes(fileName);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
    // Writes at dest's current position. An empty stream writes nothing.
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

// Every write raises, whatever the count.
int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) { throw EWriteError("Stream is read-only"); }

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FSize + offset;
    if (target < 0) throw EStreamError("Cannot seek before the start of a memory stream");
    FPosition = target;
    return target;
}

// ---------------------------------------------------------------- helpers

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    // The size is taken once. A file that shrinks before the read raises through ReadBuffer.
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    int64_t size = f.GetSize();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size) f.ReadBuffer(data.data(), size);
    return data;
}

void WriteFileBytes(const std::string& fileName, const void* data, size_t size) {
    // The callback writes the whole block into the stream it is given. With size 0 it writes
    // nothing, and the saved file is empty.
    SaveFileReplacing(fileName, [&](TStream& out) {
        if (size) out.WriteBuffer(data, static_cast<int64_t>(size));
    });
}

}  // namespace lx
