#include "formats/lzwdecoders.h"

#include <algorithm>
#include <cstring>

#include "base/bitreader.h"

namespace lx {

namespace {

constexpr uint32_t kTableSize = 4096;

// An entry's string is kept where it was first written to the output: its offset
// and its length. A new entry is the previous code's string and the first byte of
// the current one, which is exactly the output's bytes from the previous code's
// start, so no string is ever rebuilt through its prefixes.
struct TLZWString {
    uint32_t Offset;
    uint32_t Length;
};

// The two codings differ in bit order, the codes' widths and when the width grows.
struct TTIFFCoding {
    using Reader = TBitReaderMSB;
    static constexpr bool EndCodeStops = true;
    // Early change: the width grows as soon as the next free code reaches the mask.
    static bool Widen(uint32_t added, uint32_t mask) { return added + 1 == mask; }
};
struct TGIFCoding {
    using Reader = TBitReaderLSB;
    static constexpr bool EndCodeStops = false;
    // The width grows when the entry just added uses the widest code of the width.
    static bool Widen(uint32_t added, uint32_t mask) { return added == mask; }
};

template <class Coding>
void DecodeLZW(const uint8_t* source, size_t packed, uint8_t* dest, size_t room, int rootBits) {
    if (room == 0 || packed == 0) return;
    const uint32_t clearCode = 1u << rootBits;
    const uint32_t endCode = clearCode + 1;
    const int firstWidth = rootBits + 1;
    TLZWString table[kTableSize];

    typename Coding::Reader bits(source, packed);
    int width = firstWidth;
    uint32_t mask = (1u << width) - 1;
    uint32_t freeCode = clearCode + 2;
    bool haveOld = false;
    uint32_t oldOffset = 0, oldLength = 0;
    size_t pos = 0;

    while (pos < room && bits.BitsLeft() >= static_cast<uint64_t>(width)) {
        const uint32_t code = bits.Get(width);
        if (code == clearCode) {
            width = firstWidth;
            mask = (1u << width) - 1;
            freeCode = clearCode + 2;
            haveOld = false;
            continue;
        }
        // The TIFF end code ends the block. The GIF end code, like a code that names no
        // entry, only leaves the rest of the packed byte it ended in for the next byte:
        // when that byte is the last one, its remaining bits are not taken for a code.
        if (code == endCode) {
            if (Coding::EndCodeStops || bits.BytesConsumed() >= packed) return;
            continue;
        }
        if (!haveOld) {
            // The first code of a table names a root; anything else names nothing yet.
            if (code >= clearCode) continue;
            dest[pos] = static_cast<uint8_t>(code);
            oldOffset = static_cast<uint32_t>(pos);
            oldLength = 1;
            ++pos;
            haveOld = true;
            continue;
        }
        if (code > freeCode) {
            if (bits.BytesConsumed() >= packed) return;
            continue;
        }

        const size_t start = pos;
        uint32_t length;
        if (code < clearCode) {
            length = 1;
            dest[pos++] = static_cast<uint8_t>(code);
        } else if (code < freeCode) {
            const TLZWString s = table[code];
            length = s.Length;
            const size_t n = std::min<size_t>(length, room - pos);
            std::memcpy(dest + pos, dest + s.Offset, n);
            pos += n;
        } else {
            // The code being defined: the previous string and its own first byte.
            length = oldLength + 1;
            const size_t n = std::min<size_t>(oldLength, room - pos);
            std::memcpy(dest + pos, dest + oldOffset, n);
            pos += n;
            if (pos < room) dest[pos++] = dest[oldOffset];
        }
        if (freeCode < kTableSize) {
            table[freeCode] = TLZWString{oldOffset, oldLength + 1};
            if (width < 12 && Coding::Widen(freeCode, mask)) {
                ++width;
                mask = (1u << width) - 1;
            }
            ++freeCode;
        }
        oldOffset = static_cast<uint32_t>(start);
        oldLength = length;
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
