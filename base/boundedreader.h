// A bounded byte reader over memory or over a stream, with one end-of-data rule:
// a read that finds too few bytes raises through the owner's exception class and
// message; the Try… variants never raise (signature tests use them). Multi-byte
// fields come in either byte order, also chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "base/streams.h"

namespace lx {

class TBoundedReader {
public:
    using TRaise = void (*)(const char* message);

    // Over size bytes of memory that the caller keeps alive.
    TBoundedReader(const void* data, size_t size);
    // Over a stream, from its current position to its end, or to at most limit bytes further
    // (limit < 0: no limit of its own). When the reader goes away, the stream is put back at
    // the first byte not consumed. A stream that keeps its bytes in memory is read in place.
    explicit TBoundedReader(TStream& stream, int64_t limit = -1);
    ~TBoundedReader();
    TBoundedReader(const TBoundedReader&) = delete;
    TBoundedReader& operator=(const TBoundedReader&) = delete;

    // How a shortfall is reported: E(message) is raised. By default EReadError("Unexpected end of data").
    template <class E>
    void SetShortfall(const char* message) {
        FRaise = &RaiseAs<E>;
        FMessage = message;
    }
    // Raises the shortfall as set.
    [[noreturn]] void Fail() const;

    // Offset from where the reader began, and the bytes the source holds from there.
    int64_t Position() const { return FWindowOffset + (FCur - FWindow); }
    int64_t Size() const { return FSize; }
    int64_t Remaining() const { return FSize - Position(); }
    bool AtEnd() const { return Position() >= FSize; }
    // Byte order of U16/U32 (TIFF's II/MM); little-endian by default.
    TByteOrder Order = TByteOrder::LittleEndian;

    uint8_t U8() {
        if (FCur == FEnd && !Refill(1)) Fail();
        return *FCur++;
    }
    uint16_t LE16() { return LoadLE16(Take(2)); }
    uint32_t LE32() { return LoadLE32(Take(4)); }
    uint16_t BE16() { return LoadBE16(Take(2)); }
    uint32_t BE32() { return LoadBE32(Take(4)); }
    uint16_t U16() { return Load16(Take(2), Order); }
    uint32_t U32() { return Load32(Take(4), Order); }

    // All count bytes, or the shortfall.
    void Read(void* dest, size_t count);
    void Skip(int64_t count);
    // To an offset from where the reader began; past the end raises.
    void Seek(int64_t offset);
    // A pointer to the next count bytes, which are consumed; valid until the next call.
    const uint8_t* Take(size_t count) {
        if (static_cast<size_t>(FEnd - FCur) >= count) {
            const uint8_t* p = FCur;
            FCur += count;
            return p;
        }
        const uint8_t* p = TakeSlow(count);
        if (!p) Fail();
        return p;
    }

    // Never raise (a stream error of the source aside): false, or fewer bytes, at the end.
    bool TryU8(uint8_t& value) {
        if (FCur == FEnd && !Refill(1)) return false;
        value = *FCur++;
        return true;
    }
    bool TryRead(void* dest, size_t count);
    size_t ReadSome(void* dest, size_t count);
    bool TrySkip(int64_t count);
    bool TrySeek(int64_t offset);
    const uint8_t* TryTake(size_t count) {
        if (static_cast<size_t>(FEnd - FCur) >= count) {
            const uint8_t* p = FCur;
            FCur += count;
            return p;
        }
        return TakeSlow(count);
    }
    // The next count bytes without consuming them, or null.
    const uint8_t* Peek(size_t count);

private:
    template <class E>
    [[noreturn]] static void RaiseAs(const char* message) {
        throw E(message);
    }
    [[noreturn]] static void RaiseDefault(const char* message) { throw EReadError(message); }
    // Makes at least want bytes available in the window; false when the source has fewer.
    bool Refill(size_t want);
    const uint8_t* TakeSlow(size_t count);

    TStream* FStream = nullptr;
    int64_t FStart = 0;         // the stream's position when the reader began
    int64_t FSize = 0;          // bytes reachable from there
    int64_t FWindowOffset = 0;  // offset of FWindow from the start
    const uint8_t* FWindow = nullptr;
    const uint8_t* FCur = nullptr;
    const uint8_t* FEnd = nullptr;
    // The window's storage over a stream read piece by piece: not zero-filled, since every
    // byte of it is read from the stream before the window shows it.
    std::unique_ptr<uint8_t[]> FBuffer;
    size_t FCapacity = 0;
    TRaise FRaise = &RaiseDefault;
    const char* FMessage = "Unexpected end of data";
};

}  // namespace lx
