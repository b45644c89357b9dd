// Bounded cursors and bit readers for the decompressors. None of them raises and
// none reads or writes past its bound: damaged input makes a decoder stop early,
// and the caller decides what a short result means.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace lx {


// Bytes [Cur, End) still to read.
struct TInCursor {
    const uint8_t* Cur = nullptr;
    const uint8_t* End = nullptr;

    TInCursor() = default;
    TInCursor(const void* data, size_t size) : Cur(static_cast<const uint8_t*>(data)), End(Cur ? Cur + size : Cur) {}

    size_t Left() const { return static_cast<size_t>(End - Cur); }
    bool Empty() const { return Cur >= End; }
    // The next byte; false at the end.
    bool Get(uint8_t& value) {
        if (Cur >= End) return false;
        value = *Cur++;
        return true;
    }
    // Up to count bytes are stepped over; returns how many.
    size_t Skip(size_t count) {
        count = std::min(count, Left());
        Cur += count;
        return count;
    }
};

// Room [Cur, End) still to write.
struct TOutCursor {
    uint8_t* Cur = nullptr;
    uint8_t* End = nullptr;

    TOutCursor() = default;
    TOutCursor(void* data, size_t size) : Cur(static_cast<uint8_t*>(data)), End(Cur ? Cur + size : Cur) {}

    size_t Room() const { return static_cast<size_t>(End - Cur); }
    bool Full() const { return Cur >= End; }
    bool Put(uint8_t value) {
        if (Cur >= End) return false;
        *Cur++ = value;
        return true;
    }
    // Writes min(count, room) copies of value; returns how many.
    size_t Fill(uint8_t value, size_t count) {
        count = std::min(count, Room());
        if (count) std::memset(Cur, value, count);  // an empty cursor may hold no block
        Cur += count;
        return count;
    }
    // Copies min(count, room) bytes; returns how many.
    size_t Copy(const void* source, size_t count) {
        count = std::min(count, Room());
        if (count) std::memcpy(Cur, source, count);
        Cur += count;
        return count;
    }
    // Moves min(count, bytes left, room) bytes from a cursor; returns how many.
    size_t CopyFrom(TInCursor& in, size_t count) {
        count = std::min({count, in.Left(), Room()});
        if (count) std::memcpy(Cur, in.Cur, count);
        Cur += count;
        in.Cur += count;
        return count;
    }
    // Repeats count bytes starting distance bytes back (an LZ77 match). The source must lie
    // inside what was written: the caller passes the start of the output as base.
    size_t CopyBack(const uint8_t* base, size_t distance, size_t count) {
        if (distance == 0 || distance > static_cast<size_t>(Cur - base)) return 0;
        count = std::min(count, Room());
        const uint8_t* from = Cur - distance;
        for (size_t i = 0; i < count; ++i) Cur[i] = from[i];
        Cur += count;
        return count;
    }
};

// Bits taken from each byte's most significant bit first (MsbFirst: JPEG, CCITT fax,
// ThunderScan, Photo CD, TIFF LZW) or least significant bit first (deflate, GIF LZW).
// Past the end of the input the reader yields zero bits, and Overrun() turns true once
// any of them was consumed.
template <bool MsbFirst>
class TBitReader {
public:
    TBitReader(const void* data, size_t size) : FCur(static_cast<const uint8_t*>(data)), FEnd(FCur ? FCur + size : FCur) {
        FBitsTotal = static_cast<uint64_t>(FEnd - FCur) * 8;
    }

    // The next n bits (1 to 32) without consuming them.
    uint32_t Peek(int n) {
        if (FCount < n) Refill();
        if (MsbFirst) return static_cast<uint32_t>(FAcc >> (64 - n));
        return static_cast<uint32_t>(FAcc & ((uint64_t{1} << n) - 1));
    }
    void Skip(int n) {
        if (FCount < n) Refill();
        if (MsbFirst) FAcc <<= n;
        else FAcc >>= n;
        FCount -= n;
        FConsumed += static_cast<uint64_t>(n);
    }
    uint32_t Get(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // False, with value padded by zero bits, when fewer than n bits were left.
    bool Read(int n, uint32_t& value) {
        value = Get(n);
        return !Overrun();
    }
    bool Overrun() const { return FConsumed > FBitsTotal; }
    uint64_t BitsLeft() const { return FConsumed >= FBitsTotal ? 0 : FBitsTotal - FConsumed; }
    bool Exhausted() const { return FConsumed >= FBitsTotal; }
    // Drops the bits up to the next byte boundary of the input.
    void AlignToByte() {
        const int drop = static_cast<int>((8 - (FConsumed & 7)) & 7);
        if (drop) Skip(drop);
    }
    // Whole bytes consumed so far.
    uint64_t BytesConsumed() const { return (FConsumed + 7) / 8; }

private:
    void Refill() {
        if (FEnd - FCur >= 8) {
            // Eight bytes at once: the whole bytes that fit are taken; the bits of the byte
            // cut off stay below the count and are or-ed in again, unchanged, next time.
            if (MsbFirst) FAcc |= LoadBE64(FCur) >> FCount;
            else FAcc |= LoadLE64(FCur) << FCount;
            FCur += (63 - FCount) >> 3;
            FCount |= 56;
            return;
        }
        while (FCount <= 56) {
            const uint64_t byte = FCur < FEnd ? *FCur++ : 0;
            FAcc |= MsbFirst ? byte << (56 - FCount) : byte << FCount;
            FCount += 8;
        }
    }
    const uint8_t* FCur;
    const uint8_t* FEnd;
    uint64_t FAcc = 0;
    int FCount = 0;
    uint64_t FConsumed = 0;
    uint64_t FBitsTotal = 0;
};

using TBitReaderMSB = TBitReader<true>;
using TBitReaderLSB = TBitReader<false>;

}  // namespace lx
