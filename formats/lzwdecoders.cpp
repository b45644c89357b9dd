#include "formats/lzwdecoders.h"

#include <algorithm>
#include <cstring>

#include "base/bitreader.h"
#include "formats/bytecopy.h"

namespace lx {

namespace {

constexpr uint32_t kTableSize = 4096;

// An entry's string is kept where it was first written to the output: its start and
// its length. A new entry is the previous code's string and the first byte of the
// current one, which is exactly the output's bytes from the previous code's start, so
// no string is ever rebuilt through its prefixes. The roots point into a table of the
// 256 byte values (the roots of GIF code sizes above 8 give their low byte), so that
// every code is one copy.
struct TLZWString {
    const uint8_t* Start;
    uint32_t Length;
};

struct TRootBytes {
    uint8_t Bytes[256 + 16];  // a chunk read from the last root stays inside
    constexpr TRootBytes() : Bytes() {
        for (int i = 0; i < 256; ++i) Bytes[i] = static_cast<uint8_t>(i);
    }
};
constexpr TRootBytes kRootBytes;

// The output of one block. A string is copied in whole 16-byte chunks wherever the room
// allows, which is one or two moves for most codes instead of a call or a copy of
// varying length; the string lies wholly before its place in the output (or among the
// roots), so every byte of it is read before anything is written over it. The chunks
// write up to 15 bytes past the string, which the following codes overwrite; for those
// the block may leave behind when it ends, the bytes they replaced are kept aside and
// put back, so that nothing past the decoded bytes changes.
class TLZWOutput {
public:
    TLZWOutput(uint8_t* dest, size_t room) : FDest(dest), FRoom(room) { Keep(0); }
    ~TLZWOutput() {
        for (size_t p = FPos; p < FWritten; ++p) FDest[p] = FKept[p - FKeptAt];
    }
    uint8_t* At() const { return FDest + FPos; }
    bool Full() const { return FPos >= FRoom; }
    // Copies a string of length bytes from earlier output or the roots, cut at the room.
    void Copy(const uint8_t* from, uint32_t length) {
        if (length + 16 <= FRoom - FPos) {
            if (FPos + length + 16 > FKeptAt + kKept) Keep(FPos + length);
            uint8_t* to = FDest + FPos;
            for (uint32_t i = 0; i < length; i += 16) graphiccompression::MoveFixed<16>(to + i, from + i);
            FWritten = std::max<size_t>(FWritten, FPos + ((length + 15) & ~size_t{15}));
            FPos += length;
            return;
        }
        const size_t n = std::min<size_t>(length, FRoom - FPos);
        std::memmove(FDest + FPos, from, n);
        FPos += n;
    }
    void Put(uint8_t value) { FDest[FPos++] = value; }

private:
    static constexpr size_t kKept = 64;
    // Keeps what the room held at [at, at + kKept): taken from the bytes kept before where
    // chunks wrote already, from the room itself elsewhere.
    void Keep(size_t at) {
        uint8_t fresh[kKept];
        const size_t n = std::min(kKept, FRoom - std::min(at, FRoom));
        std::memcpy(fresh, FDest + at, n);
        for (size_t p = at; p < FWritten; ++p) fresh[p - at] = FKept[p - FKeptAt];
        std::memcpy(FKept, fresh, kKept);
        FKeptAt = at;
    }

    uint8_t* FDest;
    size_t FRoom;
    size_t FPos = 0;
    size_t FWritten = 0;  // the end of what chunks have written
    size_t FKeptAt = 0;
    uint8_t FKept[kKept];
};

// The two codings differ in bit order, in the end code and in when the width grows.
struct TTIFFCoding {
    using Reader = TBitReaderMSB;
    static constexpr bool EndCodeStops = true;
    // Early change: the width grows once the entry one below the widest code is added.
    static constexpr uint32_t WidenLag = 1;
};
struct TGIFCoding {
    using Reader = TBitReaderLSB;
    static constexpr bool EndCodeStops = false;
    // The width grows when the entry just added uses the widest code of the width.
    static constexpr uint32_t WidenLag = 0;
};

template <class Coding>
void DecodeLZW(const uint8_t* source, size_t packed, uint8_t* dest, size_t room, int rootBits) {
    if (room == 0 || packed == 0) return;
    const uint32_t clearCode = 1u << rootBits;
    const uint32_t endCode = clearCode + 1;
    const int firstWidth = rootBits + 1;
    // The entry whose addition makes the codes one bit wider (none at 12 bits).
    auto widenAt = [](int width) { return width < 12 ? (1u << width) - 1 - Coding::WidenLag : kTableSize; };
    TLZWString table[kTableSize];
    for (uint32_t i = 0; i < clearCode; ++i) table[i] = TLZWString{kRootBytes.Bytes + (i & 0xFF), 1};

    typename Coding::Reader bits(source, packed);
    TLZWOutput out(dest, room);
    int width = firstWidth;
    uint32_t nextWiden = widenAt(width);
    uint32_t freeCode = clearCode + 2;
    TLZWString old{nullptr, 0};  // the previous code's string; length 0: none yet in this table

    while (!out.Full() && bits.BitsLeft() >= static_cast<uint64_t>(width)) {
        const uint32_t code = bits.Get(width);
        const uint8_t* const start = out.At();
        uint32_t length;
        if (code < freeCode && (code < clearCode || code > endCode) && old.Length != 0) {
            const TLZWString s = table[code];
            length = s.Length;
            out.Copy(s.Start, length);
        } else if (code == clearCode) {
            width = firstWidth;
            nextWiden = widenAt(width);
            freeCode = clearCode + 2;
            old.Length = 0;
            continue;
        } else if (code == endCode) {
            // The TIFF end code ends the block. The GIF end code, like a code that names no
            // entry, only leaves the rest of the packed byte it ended in for the next byte:
            // when that byte is the last one, its remaining bits are not taken for a code.
            if (Coding::EndCodeStops || bits.BytesConsumed() >= packed) return;
            continue;
        } else if (old.Length == 0) {
            // The first code of a table names a root and adds no entry; anything else
            // names nothing yet.
            if (code < clearCode) {
                out.Put(static_cast<uint8_t>(code));
                old = TLZWString{start, 1};
            }
            continue;
        } else if (code == freeCode) {
            // The code being defined: the previous string and its own first byte.
            length = old.Length + 1;
            out.Copy(old.Start, old.Length);
            if (!out.Full()) out.Put(*old.Start);
        } else {
            // A code beyond the next free one names nothing.
            if (bits.BytesConsumed() >= packed) return;
            continue;
        }
        if (freeCode < kTableSize) {
            // The previous string and this one's first byte, where they stand in the output.
            table[freeCode] = TLZWString{old.Start, old.Length + 1};
            if (freeCode == nextWiden) nextWiden = widenAt(++width);
            ++freeCode;
        }
        old = TLZWString{start, length};
    }
}

size_t Units(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

}  // namespace

void TTIFFLZWDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    DecodeLZW<TTIFFCoding>(Source, Units(PackedSize), Dest, Units(UnpackedSize), 8);
}

void TGIFLZWDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    if (InitialCodeSize < 2 || InitialCodeSize > 11) return;
    DecodeLZW<TGIFCoding>(Source, Units(PackedSize), Dest, Units(UnpackedSize), InitialCodeSize);
}

}  // namespace lx
