/*
 * Reads through a window [FWindow, FEnd) whose first byte lies FWindowOffset bytes past the start,
 * so Position() is FWindowOffset plus the cursor's distance into it. Over memory, or a stream that
 * shows its memory, the window is the whole range and never moves. Otherwise Refill fills FBuffer
 * from the stream and keeps the unread tail. The raising forms call the Try… ones and Fail on
 * false.
 */
#include "base/boundedreader.h"

#include <algorithm>
#include <cstring>

namespace lx {

namespace {
// Least buffer size, and the remainder above which ReadSome reads straight into the destination.
constexpr size_t kWindow = 65536;
}

TBoundedReader::TBoundedReader(const void* data, size_t size)
    : FSize(static_cast<int64_t>(size)),
      FWindow(static_cast<const uint8_t*>(data)),
      FCur(FWindow),
      FEnd(FWindow ? FWindow + size : FWindow) {
    // Null data gives size 0, so every read finds the end instead of touching memory.
    if (!FWindow) FSize = 0;
}

TBoundedReader::TBoundedReader(TStream& stream, int64_t limit) : FStream(&stream) {
    FStart = stream.GetPosition();
    const int64_t size = stream.GetSize();
    FSize = size > FStart ? size - FStart : 0;
    // A limit only shrinks the range: limit 100 with 40 bytes left keeps 40.
    if (limit >= 0 && limit < FSize) FSize = limit;
    // Bytes in memory need no window of their own: the window is all of them, and the
    // stream is only put back at the end.
    if (const uint8_t* memory = FSize > 0 ? stream.MemoryView() : nullptr) {
        // FWindowOffset stays 0 and the stream is never read: Remaining() then equals what the
        // window holds, so Refill refuses any want beyond it.
        FWindow = FCur = memory + FStart;
        FEnd = FWindow + FSize;
    }
}

TBoundedReader::~TBoundedReader() {
    if (!FStream) return;
    // The seek may raise, and a destructor must not let that out.
    try {
        FStream->Seek(FStart + Position(), soFromBeginning);
    } catch (...) {
    }
}

void TBoundedReader::Fail() const {
    FRaise(FMessage);
    throw EReadError(FMessage);  // a raise function that returned
}

bool TBoundedReader::Refill(size_t want) {
    const size_t have = static_cast<size_t>(FEnd - FCur);
    if (have >= want) return true;
    if (!FStream || static_cast<uint64_t>(Remaining()) < want) return false;
    // Keep the unread tail, then fill behind it up to the window or the end of the source.
    const int64_t offset = Position();
    // A request larger than the window gets a buffer of its own size: want 100000 allocates 100000
    // bytes.
    const size_t capacity = std::max(kWindow, want);
    if (FCapacity < capacity) {
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
        // The tail is copied before the old buffer is released, since FCur still points into it.
        if (have) std::memcpy(bigger.get(), FCur, have);
        FBuffer = std::move(bigger);
        FCapacity = capacity;
    } else if (have) {
        std::memmove(FBuffer.get(), FCur, have);
    }
    size_t filled = have;
    // Reads stop at the end of the range: with FSize 70000 and offset 10000, target is min(65536,
    // 60000) = 60000.
    const size_t target = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(FCapacity), FSize - offset));
    while (filled < target) {
        const int64_t n = FStream->Read(FBuffer.get() + filled, static_cast<int64_t>(target - filled));
        if (n <= 0) {
            // The source ended before its size said: it is shorter than that.
            FSize = offset + static_cast<int64_t>(filled);
            break;
        }
        filled += static_cast<size_t>(n);
    }
    FWindow = FCur = FBuffer.get();
    FEnd = FWindow + filled;
    FWindowOffset = offset;
    return filled >= want;
}

const uint8_t* TBoundedReader::TakeSlow(size_t count) {
    if (!Refill(count)) return nullptr;
    const uint8_t* p = FCur;
    FCur += count;
    return p;
}

const uint8_t* TBoundedReader::Peek(size_t count) { return Refill(count) ? FCur : nullptr; }

size_t TBoundedReader::ReadSome(void* dest, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t done = std::min(count, static_cast<size_t>(FEnd - FCur));
    if (done) std::memcpy(out, FCur, done);
    FCur += done;
    if (done == count || !FStream) return done;
    // Large remainders go straight from the stream into the destination.
    const size_t left = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count - done), Remaining()));
    // Example: 200000 bytes wanted with 1000 in the window copy those 1000, then read 199000 from
    // the stream without the buffer.
    if (left >= kWindow) {
        const int64_t offset = Position();
        size_t got = 0;
        while (got < left) {
            const int64_t n = FStream->Read(out + done + got, static_cast<int64_t>(left - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The window is emptied at the new offset, so Position() counts the bytes read directly.
        FWindow = FCur = FEnd = FBuffer.get();
        FWindowOffset = offset + static_cast<int64_t>(got);
        if (got < left) FSize = FWindowOffset;
        return done + got;
    }
    while (done < count && Refill(1)) {
        const size_t n = std::min(count - done, static_cast<size_t>(FEnd - FCur));
        std::memcpy(out + done, FCur, n);
        FCur += n;
        done += n;
    }
    return done;
}

bool TBoundedReader::TryRead(void* dest, size_t count) {
    // When the size already shows too few bytes, nothing is consumed; a source shorter than its
    // size can still give a partial read.
    if (static_cast<uint64_t>(Remaining()) < count) return false;
    return ReadSome(dest, count) == count;
}

void TBoundedReader::Read(void* dest, size_t count) {
    if (!TryRead(dest, count)) Fail();
}

bool TBoundedReader::TrySeek(int64_t offset) {
    if (offset < 0 || offset > FSize) return false;
    const int64_t windowEnd = FWindowOffset + (FEnd - FWindow);
    // Inside the window, its end included, only the cursor moves.
    if (offset >= FWindowOffset && offset <= windowEnd) {
        FCur = FWindow + (offset - FWindowOffset);
        return true;
    }
    if (!FStream) return false;
    FStream->Seek(FStart + offset, soFromBeginning);
    // Outside it the window is emptied, and the next read refills from the new stream position.
    FWindow = FCur = FEnd = FBuffer.get();
    FWindowOffset = offset;
    return true;
}

void TBoundedReader::Seek(int64_t offset) {
    if (!TrySeek(offset)) Fail();
}

bool TBoundedReader::TrySkip(int64_t count) {
    // Negative counts are refused, so a skip never goes back.
    if (count < 0 || count > Remaining()) return false;
    return TrySeek(Position() + count);
}

void TBoundedReader::Skip(int64_t count) {
    if (!TrySkip(count)) Fail();
}

}  // namespace lx
