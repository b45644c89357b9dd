/*
 * Run-length decoders for several formats, plus a Targa encoder. Each decoder walks a TInCursor
 * over the packed bytes and a TOutCursor over the output, so its copies and fills stop at
 * whichever end comes first. A size of zero or less gives an empty cursor. The decoders keep no
 * state between calls. The Targa, CUT and 16-bit SGI paths move whole pixels or words through
 * FillPixels. The encoder writes the same packet layout that TTargaRLEDecoder::Decode reads.
 */
#include "formats/rledecoders.h"

#include <algorithm>
#include <cstring>

#include "base/bitreader.h"
#include "formats/bytecopy.h"

namespace lx {

namespace {

// Negative or zero sizes become 0, so a cursor built from them has no room and its loop ends at
// once.
size_t Units(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

// Bytes of one Targa pixel for decoding: 8 → 1, 15 and 16 → 2, 24 → 3, 32 → 4, else 0.
size_t TargaPixelBytes(int32_t depth) {
    switch (depth) {
        case 8:
            return 1;
        case 15:
        case 16:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// Bytes of one Targa pixel for encoding: (depth + 1) div 8, 1 to 4 bytes.
size_t TargaEncodeBytes(int32_t depth) {
    // Example: 15 gives 16 div 8 = 2, 24 gives 3, 32 gives 4; 40 gives 5 and is refused, as is any
    // depth outside 0 to 63.
    const int32_t bytes = depth >= 0 && depth < 64 ? (depth + 1) / 8 : 0;
    return bytes >= 1 && bytes <= 4 ? static_cast<size_t>(bytes) : 0;
}

// Writes count copies of a pixel of size bytes; returns how many fitted.
size_t FillPixels(TOutCursor& out, const uint8_t* pixel, size_t size, size_t count) {
    // Room() / size keeps the last pixel whole: with 7 bytes of room and 3-byte pixels, at most 2
    // pixels are written.
    count = std::min(count, out.Room() / size);
    if (size == 1) return out.Fill(pixel[0], count);
    uint8_t* p = out.Cur;
    for (size_t i = 0; i < count; ++i, p += size) std::memcpy(p, pixel, size);
    out.Cur = p;
    return count;
}

}  // namespace

void TTargaRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    const size_t size = TargaPixelBytes(ColorDepth);
    if (size == 0) return;
    TInCursor in(Source, Units(PackedSize));
    // UnpackedSize counts pixels, so the output room is that many times size bytes.
    TOutCursor out(Dest, Units(UnpackedSize) * size);
    uint8_t b;
    while (!out.Full() && in.Get(b)) {
        // Example: $83 is a run of 4 copies of one stored pixel; $02 is a raw packet of 3 pixels,
        // 3 × size bytes.
        const size_t count = (b & 0x7Fu) + 1;
        if (b & 0x80) {
            if (in.Left() < size) {  // a run whose pixel is cut off
                in.Skip(size);
                break;
            }
            // Repeats past the output's end are dropped, but the stored pixel is still stepped
            // over.
            FillPixels(out, in.Cur, size, count);
            in.Skip(size);
        } else {
            // A raw packet cut at the output's end is still stepped over whole.
            const size_t bytes = count * size;
            const size_t copied = out.CopyFrom(in, bytes);
            in.Skip(bytes - copied);
        }
    }
    // Source reports how far the packets were read; ReadPackedRows compares it with the end of the
    // data.
    Source = in.Cur;
}

uint64_t TTargaRLEDecoder::EncodedSizeBound(uint32_t count) const {
    // At worst every pixel sits in its own raw packet of one count byte plus its bytes.
    return static_cast<uint64_t>(count) * (TargaEncodeBytes(ColorDepth) + 1);
}

void TTargaRLEDecoder::Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored) {
    BytesStored = 0;
    const size_t size = TargaEncodeBytes(ColorDepth);
    if (size == 0) return;
    auto same = [size](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, size) == 0; };
    const uint8_t* p = Source;
    uint8_t* q = Dest;
    size_t left = Count;
    while (left > 0) {
        // D: the pixels before the first pair of equal neighbours; when no pair is equal the
        // last pixel is left for the next packet. Both counts stop at 128.
        size_t d;
        if (left == 1) {
            d = 1;
        } else {
            // Example: pixels A B C C give d = 2 (A≠B, B≠C, C=C), so the raw packet $01 A B; then
            // C C gives d = 0 and s = 2, so the run $81 C.
            const size_t limit = std::min<size_t>(left - 1, 128);
            d = limit;
            for (size_t i = 0; i < limit; ++i)
                if (same(p + i * size, p + (i + 1) * size)) {
                    d = i;
                    break;
                }
        }
        // s counts the pixels from p on that equal p. It is used only when d is 0, where p equals
        // its neighbour and s is at least 2, so every pass consumes at least one pixel.
        size_t s = 1;
        while (s < left && s < 128 && same(p, p + s * size)) ++s;
        if (d > 0) {
            *q++ = static_cast<uint8_t>(d - 1);
            std::memcpy(q, p, d * size);
            q += d * size;
            p += d * size;
            left -= d;
        } else if (s > 1) {
            *q++ = static_cast<uint8_t>((s - 1) | 0x80);
            // The pixel at p + (s - 1) × size equals the one at p, so this stores the run's value.
            std::memcpy(q, p + (s - 1) * size, size);
            q += size;
            p += s * size;
            left -= s;
        }
    }
    BytesStored = static_cast<uint32_t>(q - Dest);
}

void TPackbitsRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    TOutCursor out(Dest, Units(UnpackedSize));
    // Packets that fit whole are copied and filled with a few fixed-size moves.
    while (in.Left() > 128 && out.Room() >= 129) {
        // Example: $FD (-3) repeats the next byte 4 times, $02 copies 3 bytes, and $80 (-128)
        // consumes only itself.
        const int count = static_cast<int8_t>(*in.Cur++);
        if (count >= 0) {
            graphiccompression::CopyExact(out.Cur, in.Cur, static_cast<size_t>(count) + 1);
            in.Cur += count + 1;
            out.Cur += count + 1;
        } else if (count != -128) {
            graphiccompression::FillExact(out.Cur, *in.Cur++, static_cast<size_t>(1 - count));
            out.Cur += 1 - count;
        }
    }
    // What is left is decoded packet by packet, with the cursors clamping each copy and fill at
    // either end.
    uint8_t b, v;
    while (!out.Full() && in.Get(b)) {
        const int count = static_cast<int8_t>(b);
        if (count == -128) continue;
        if (count < 0) {
            if (!in.Get(v)) break;
            out.Fill(v, static_cast<size_t>(1 - count));
        } else {
            out.CopyFrom(in, static_cast<size_t>(count) + 1);
        }
    }
}

void TPCXRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    TOutCursor out(Dest, Units(UnpackedSize));
    uint8_t b, v;
    while (!out.Full() && in.Get(b)) {
        // Example: $C5 repeats the next byte 5 times; $C0 consumes a value and writes nothing.
        if (b < 0xC0) {
            out.Put(b);
        } else {
            if (!in.Get(v)) break;
            out.Fill(v, b & 0x3Fu);
        }
    }
}

void TSGIRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    if (SampleSize == 8) {
        TOutCursor out(Dest, Units(UnpackedSize));
        uint8_t b, v;
        while (!out.Full() && in.Get(b)) {
            const size_t count = b & 0x7Fu;
            if (count == 0) break;
            // Example: $85 copies 5 bytes, $05 repeats the next byte 5 times; a zero count has
            // already ended the row.
            if (b & 0x80) {
                out.CopyFrom(in, count);
            } else {
                if (!in.Get(v)) break;
                out.Fill(v, count);
            }
        }
    } else if (SampleSize == 16) {
        // Control words big-endian; samples copied as stored.
        TOutCursor out(Dest, Units(UnpackedSize) * 2);
        while (out.Room() >= 2 && in.Left() >= 2) {
            // The count is the low 7 bits of the word's second byte, and the copy flag is its bit
            // 7; the first byte adds nothing to either.
            const size_t control = static_cast<size_t>(in.Cur[0]) << 8 | in.Cur[1];
            in.Skip(2);
            const size_t count = control & 0x7F;
            if (count == 0) break;
            if (control & 0x80) {
                // Copying stops at whichever runs out first: input words, output room or the
                // count. A packet cut short ends the row.
                const size_t words = std::min({count, in.Left() / 2, out.Room() / 2});
                out.CopyFrom(in, words * 2);
                if (words < count) break;
            } else {
                if (in.Left() < 2) break;
                FillPixels(out, in.Cur, 2, count);
                in.Skip(2);
            }
        }
    }
}

void TCUTRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    TOutCursor out(Dest, Units(UnpackedSize));
    in.Skip(2);  // the row's packed length, not needed
    // The row is read to its zero byte even when the output is full, so that Source
    // ends up at the next row.
    uint8_t b, v;
    while (in.Get(b) && b != 0) {
        const size_t count = b & 0x7Fu;
        if (b & 0x80) {
            if (!in.Get(v)) break;
            out.Fill(v, count);
        } else {
            const size_t copied = out.CopyFrom(in, count);
            // Literal bytes beyond the output's room are stepped over, so that the row's zero byte
            // is still reached.
            in.Skip(count - copied);
        }
    }
    Source = in.Cur;
}

void TPSPRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    TOutCursor out(Dest, Units(UnpackedSize));
    uint8_t b, v;
    while (!out.Full() && in.Get(b)) {
        // Example: $83 repeats the next byte 3 times and $80 writes none; $05 copies 5 bytes and
        // $00 none.
        if (b > 127) {
            if (!in.Get(v)) break;
            out.Fill(v, b - 128u);
        } else {
            out.CopyFrom(in, b);
        }
    }
}

void TRLADecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TInCursor in(Source, Units(PackedSize));
    TOutCursor out(Dest, Units(UnpackedSize));
    uint8_t b, v;
    while (!out.Full() && in.Get(b)) {
        // Example: $FE (-2) copies 2 bytes; $03 repeats the next byte 4 times.
        const int count = static_cast<int8_t>(b);
        if (count < 0) {
            out.CopyFrom(in, static_cast<size_t>(-count));
        } else {
            if (!in.Get(v)) break;
            out.Fill(v, static_cast<size_t>(count) + 1);
        }
    }
}

}  // namespace lx
