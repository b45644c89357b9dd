#include "formats/faxdecoders.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/bitreader.h"
#include "core/imagegeometry.h"
#include "formats/faxcodes.h"

namespace lx {

namespace {

using namespace fax;

// The coded bits in the order the data keeps them, read through the kit's bit
// readers: fill order 2 data is read least significant bit first, and the lookup
// tables for that order are indexed with the bits as they come.
template <bool Reversed>
class TFaxBits {
public:
    TFaxBits(const uint8_t* data, size_t size) : FReader(data, size) {}

    uint64_t Left() const { return FReader.BitsLeft(); }
    // The next n bits (n ≤ 13) as an index of the lookup tables of this bit order.
    uint32_t Window(int n) { return FReader.Peek(n); }
    void Skip(int n) { FReader.Skip(n); }
    uint32_t Bit() { return FReader.Get(1); }
    // The zero bits before the next 1 bit, 32 when the next 32 bits are all zero.
    int Zeros() {
        const uint32_t w = FReader.Peek(32);
        if (w == 0) return 32;
        return Reversed ? __builtin_ctz(w) : __builtin_clz(w);
    }
    // Drops the rest of the current byte, and a further byte when words are asked for
    // and the block's byte count so far is odd.
    void Align(bool word) {
        FReader.AlignToByte();
        if (word && (FReader.BytesConsumed() & 1)) FReader.Skip(8);
    }

private:
    std::conditional_t<Reversed, TBitReaderLSB, TBitReaderMSB> FReader;
};

// How the decoding of a row ended.
enum TRowEnd { reComplete, reEOL, reInvalid, reNoData };

// The changing elements of a row: the positions where the colour turns, first to
// black. A run of no pixels stays as two equal positions, as other coders keep it: a
// two-dimensional row below refers to such elements like to any other. A row holds at
// most as many as its visible pixels allow, and a few runs of no pixels besides; a row
// that claims more is damaged.
class TChanges {
public:
    void SetCapacity(size_t capacity) { FCapacity = capacity; }
    bool Add(int64_t x) {
        if (FPositions.size() >= FCapacity) return false;
        FPositions.push_back(x);
        return true;
    }
    // A row that ended before its last pixel stays white from where it ended.
    void EndShort(int64_t x) {
        if (FPositions.size() & 1) FPositions.push_back(std::max<int64_t>(x, 0));
    }
    void Clear() { FPositions.clear(); }
    size_t Size() const { return FPositions.size(); }
    int64_t operator[](size_t i) const { return FPositions[i]; }
    const std::vector<int64_t>& Positions() const { return FPositions; }

private:
    std::vector<int64_t> FPositions;
    size_t FCapacity = 0;
};

// The row above, ended by three entries of width (the row's end seen as changes).
using TReference = std::vector<int64_t>;
void SetReference(TReference& ref, const TChanges& changes, int64_t width) {
    ref.assign(changes.Positions().begin(), changes.Positions().end());
    ref.insert(ref.end(), 3, width);
}

// One run of a colour: make-up codes add up until a terminating code, the
// end-of-line code (-1) or an invalid pattern (-2) ends it; a code cut off by the
// end of the data, or a pattern that leaves the code tree, ends it with what was
// added so far.
// The lookup tables of one bit order, taken once per block.
struct TFaxTables {
    const TRunLookup* Run[2];  // white, black
    const TModeLookup* Mode;
    explicit TFaxTables(bool reversed)
        : Run{RunLookup(false, reversed), RunLookup(true, reversed)}, Mode(ModeLookup(reversed)) {}
};

template <bool R>
inline __attribute__((always_inline)) int64_t FindRun(TFaxBits<R>& bits, const TFaxTables& tables, bool black) {
    const TRunLookup* table = tables.Run[black];
    const int window = black ? kBlackLookupBits : kWhiteLookupBits;
    int64_t run = 0;
    for (;;) {
        const uint64_t left = bits.Left();
        if (left == 0) return run;
        const TRunLookup& e = table[bits.Window(window)];
        if (e.Length > left) {
            bits.Skip(static_cast<int>(left));
            return run;
        }
        bits.Skip(e.Length);
        switch (e.Kind) {
            case rkMakeUp:
                run += e.Run;
                break;
            case rkTerminating:
                return run + e.Run;
            case rkEOL:
                return run - 1;
            case rkInvalid:
                return run - 2;
            default:
                return run;
        }
    }
}

// Reads up to and including an end-of-line code: 11 zero bits in a row, then
// everything up to the next 1 bit (fill bits included).
template <bool R>
void SyncToEOL(TFaxBits<R>& bits) {
    int zeros = 0;
    while (zeros < 11) {
        const uint64_t left = bits.Left();
        if (left == 0) return;
        const int n = static_cast<int>(std::min<uint64_t>(left, 32));
        const int z = std::min(bits.Zeros(), n);
        const int need = 11 - zeros;
        if (z >= need) {
            bits.Skip(need);
            zeros = 11;
        } else if (z == n) {
            bits.Skip(n);
            zeros += n;
        } else {
            bits.Skip(z + 1);
            zeros = 0;
        }
    }
    for (;;) {
        const uint64_t left = bits.Left();
        if (left == 0) return;
        const int n = static_cast<int>(std::min<uint64_t>(left, 32));
        const int z = std::min(bits.Zeros(), n);
        if (z < n) {
            bits.Skip(z + 1);
            return;
        }
        bits.Skip(n);
    }
}

// A one-dimensional row of a Group 3 block: runs alternate from white until the row is
// complete; a negative result ends the row.
template <bool R>
TRowEnd Decode1DRow(TFaxBits<R>& bits, const TFaxTables& tables, int64_t width, TChanges& changes, int64_t& x) {
    x = 0;
    bool black = false;
    for (;;) {
        if (bits.Left() == 0) return reNoData;
        const int64_t run = FindRun(bits, tables, black);
        if (run < 0) return run == -1 ? reEOL : reInvalid;
        x += run;
        if (x >= width) {
            x = width;
            return reComplete;
        }
        if (!changes.Add(x)) return reInvalid;
        black = !black;
    }
}

// A modified Huffman row: runs of no pixels and invalid codes only turn the colour.
template <bool R>
TRowEnd DecodeMHRow(TFaxBits<R>& bits, const TFaxTables& tables, int64_t width, TChanges& changes, int64_t& x) {
    x = 0;
    bool black = false;
    for (;;) {
        if (bits.Left() == 0) return reNoData;
        const int64_t run = FindRun(bits, tables, black);
        if (run > 0) {
            x += run;
            if (x >= width) {
                x = width;
                return reComplete;
            }
        }
        if (!changes.Add(x)) return reInvalid;
        black = !black;
    }
}

// A two-dimensional row, coded against the changing elements of the row above (ref,
// ended by three entries of width). any tells whether a code of the row was read.
template <bool R>
TRowEnd Decode2DRow(TFaxBits<R>& bits, const TFaxTables& tables, int64_t width, const TReference& ref,
                    TChanges& changes, int64_t& a0, bool& any) {
    const TModeLookup* modes = tables.Mode;
    a0 = -1;
    any = false;
    bool black = false;
    size_t k = 0;
    while (a0 < width) {
        const uint64_t left = bits.Left();
        if (left == 0) return reNoData;
        // b1: the first changing element of the row above right of a0 that turns to the
        // colour opposite a0's; b2 the next one.
        while (ref[k] <= a0) ++k;
        const size_t i = k + ((k & 1) != static_cast<size_t>(black));
        const int64_t b1 = ref[i], b2 = ref[i + 1];
        const TModeLookup& m = modes[bits.Window(kModeLookupBits)];
        if (m.Length > left) {
            bits.Skip(static_cast<int>(left));
            return reNoData;
        }
        bits.Skip(m.Length);
        switch (m.Kind) {
            case mkPass:
                a0 = b2;
                break;
            case mkHorizontal: {
                const int64_t start = std::max<int64_t>(a0, 0);
                const int64_t r1 = FindRun(bits, tables, black);
                if (r1 < 0) return r1 == -1 ? reEOL : reInvalid;
                const int64_t r2 = FindRun(bits, tables, !black);
                if (r2 < 0) return r2 == -1 ? reEOL : reInvalid;
                const int64_t a1 = std::min(start + r1, width);
                const int64_t a2 = std::min(a1 + r2, width);
                if (!changes.Add(a1) || !changes.Add(a2)) return reInvalid;
                a0 = a2;
                break;
            }
            case mkVertical: {
                int64_t a1 = b1 + m.Delta;
                if (a1 < std::max<int64_t>(a0, 0)) return reInvalid;
                if (a1 > width) a1 = width;
                if (!changes.Add(a1)) return reInvalid;
                black = !black;
                a0 = a1;
                break;
            }
            case mkEOL:
                return reEOL;
            default:
                return reInvalid;
        }
        any = true;
    }
    return reComplete;
}

}  // namespace

namespace fax {

// Rows of width pixels, (width + 7) / 8 bytes each, handed one at a time to a row
// callback; at most rows of them. Only the bytes the caller keeps (visibleBytes) are
// made and written: a row wider than the caller's room is cut there, so that neither the
// memory nor the work of a row grows with a width the caller never sees.
class TRowSink {
public:
    TRowSink(const TCCITTDecoder::TRowCallback& onRow, uint64_t rows, int64_t width, uint64_t visibleBytes)
        : FOnRow(onRow),
          FRows(rows),
          FRow(static_cast<size_t>(std::min<uint64_t>(PackedRowBytes(width, 1), visibleBytes))),
          FWidth(std::min<int64_t>(width, static_cast<int64_t>(FRow.size()) * 8)),
          FVisible(visibleBytes) {}
    bool Done() const { return FDone >= FRows; }
    // The bytes of rows a block may show: all of them, or the room of a Decode call.
    uint64_t VisibleBytes() const { return FVisible; }
    uint64_t RowsDone() const { return FDone; }
    // Writes the black spans of a row and hands it on.
    void Emit(const TChanges& changes) {
        uint8_t* row = FRow.data();
        std::memset(row, 0, FRow.size());
        for (size_t i = 0; i < changes.Size(); i += 2) {
            const int64_t from = changes[i];
            const int64_t to = std::min(i + 1 < changes.Size() ? changes[i + 1] : FWidth, FWidth);
            if (from < to) SetBits(row, static_cast<size_t>(from), static_cast<size_t>(to));
        }
        FOnRow(row);
        ++FDone;
    }

private:
    static void SetBits(uint8_t* row, size_t from, size_t to) {
        const size_t first = from >> 3, last = (to - 1) >> 3;
        const uint8_t headMask = static_cast<uint8_t>(0xFFu >> (from & 7));
        const uint8_t tailMask = static_cast<uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
        if (first == last) {
            row[first] |= headMask & tailMask;
            return;
        }
        row[first] |= headMask;
        if (last > first + 1) std::memset(row + first + 1, 0xFF, last - first - 1);
        row[last] |= tailMask;
    }

    const TCCITTDecoder::TRowCallback& FOnRow;
    uint64_t FRows;
    std::vector<uint8_t> FRow;
    int64_t FWidth;  // the pixels of a row that are written
    uint64_t FVisible;
    uint64_t FDone = 0;
};

}  // namespace fax

namespace {

// Changing elements a row may hold: its visible pixels (the room of a block may end inside
// the first row) and some runs of no pixels.
size_t ChangeCapacity(int64_t width, uint64_t visibleBytes) {
    const uint64_t visible = std::min<uint64_t>(static_cast<uint64_t>(width), visibleBytes / 8 < UINT64_MAX / 64 ? visibleBytes * 8 : UINT64_MAX);
    return static_cast<size_t>(visible) + 66;
}

template <bool R>
uint64_t DecodeFax3(const uint8_t* source, size_t packed, TRowSink& sink, int64_t width, bool twoD) {
    TFaxBits<R> bits(source, packed);
    const TFaxTables tables(R);
    TChanges changes;
    changes.SetCapacity(ChangeCapacity(width, sink.VisibleBytes()));
    TReference ref;
    SetReference(ref, changes, width);
    bool afterEOL = false;
    while (!sink.Done() && bits.Left() > 0) {
        // A row that ended on an end-of-line code has its successor right behind it.
        if (!afterEOL) SyncToEOL(bits);
        afterEOL = false;
        if (bits.Left() == 0) break;
        const bool rowIs2D = twoD && bits.Bit() == 0;
        changes.Clear();
        int64_t x = 0;
        bool any = false;
        TRowEnd end;
        if (rowIs2D) {
            end = Decode2DRow(bits, tables, width, ref, changes, x, any);
        } else {
            end = Decode1DRow(bits, tables, width, changes, x);
            any = x > 0;
        }
        if (end == reEOL) afterEOL = true;
        if (!any) continue;
        if (end != reComplete) changes.EndShort(x);
        sink.Emit(changes);
        if (twoD) SetReference(ref, changes, width);
    }
    return sink.RowsDone();
}

template <bool R>
uint64_t DecodeMH(const uint8_t* source, size_t packed, TRowSink& sink, int64_t width, bool wordAligned) {
    TFaxBits<R> bits(source, packed);
    const TFaxTables tables(R);
    TChanges changes;
    changes.SetCapacity(ChangeCapacity(width, sink.VisibleBytes()));
    while (!sink.Done() && bits.Left() > 0) {
        changes.Clear();
        int64_t x = 0;
        if (DecodeMHRow(bits, tables, width, changes, x) != reComplete) {
            changes.EndShort(x);
            sink.Emit(changes);
            break;
        }
        sink.Emit(changes);
        bits.Align(wordAligned);
    }
    return sink.RowsDone();
}

template <bool R>
uint64_t DecodeFax4(const uint8_t* source, size_t packed, TRowSink& sink, int64_t width) {
    TFaxBits<R> bits(source, packed);
    const TFaxTables tables(R);
    TChanges changes;
    changes.SetCapacity(ChangeCapacity(width, sink.VisibleBytes()));
    TReference ref;
    SetReference(ref, changes, width);
    while (!sink.Done() && bits.Left() > 0) {
        changes.Clear();
        int64_t a0 = 0;
        bool any = false;
        const TRowEnd end = Decode2DRow(bits, tables, width, ref, changes, a0, any);
        if (end != reComplete) {
            // The end of the data, the end-of-block code or a code that cannot be
            // decoded: without end-of-line codes there is no place to start again.
            if (any) {
                changes.EndShort(a0);
                sink.Emit(changes);
            }
            break;
        }
        sink.Emit(changes);
        SetReference(ref, changes, width);
    }
    return sink.RowsDone();
}

size_t Units(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

}  // namespace

uint64_t TCCITTDecoder::DecodeRows(const uint8_t* source, size_t packedSize, uint64_t rows, const TRowCallback& onRow,
                                   uint64_t visibleBytes) {
    if (Width == 0 || rows == 0 || visibleBytes == 0) return 0;
    TRowSink sink(onRow, rows, Width, visibleBytes);
    return DecodeBlock(source, packedSize, sink);
}

void TCCITTDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    // The rows one after another into Dest, the last one cut at its end; what the codes do
    // not reach stays white.
    const size_t room = Units(UnpackedSize), rowBytes = static_cast<size_t>(PackedRowBytes(Width, 1));
    if (room) std::memset(Dest, 0, room);
    if (rowBytes == 0) return;
    uint8_t* dest = Dest;
    size_t at = 0;
    DecodeRows(Source, Units(PackedSize), (room + rowBytes - 1) / rowBytes, [&](const uint8_t* row) {
        const size_t n = std::min(rowBytes, room - at);
        std::memcpy(dest + at, row, n);
        at += n;
    }, room);
}

uint64_t TCCITTFax3Decoder::DecodeBlock(const uint8_t* source, size_t packed, TRowSink& sink) {
    const bool twoD = (Options & 1) != 0;
    return SwapBits ? DecodeFax3<true>(source, packed, sink, Width, twoD) : DecodeFax3<false>(source, packed, sink, Width, twoD);
}

uint64_t TCCITTMHDecoder::DecodeBlock(const uint8_t* source, size_t packed, TRowSink& sink) {
    return SwapBits ? DecodeMH<true>(source, packed, sink, Width, WordAligned)
                    : DecodeMH<false>(source, packed, sink, Width, WordAligned);
}

uint64_t TCCITTFax4Decoder::DecodeBlock(const uint8_t* source, size_t packed, TRowSink& sink) {
    return SwapBits ? DecodeFax4<true>(source, packed, sink, Width) : DecodeFax4<false>(source, packed, sink, Width);
}

}  // namespace lx
