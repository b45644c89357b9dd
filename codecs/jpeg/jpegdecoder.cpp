/*
 * Decodes a baseline, extended-sequential or progressive Huffman-coded JPEG stream into a 24-bit
 * bitmap. ReadImage checks the SOI and first application segment, then walks the markers, and
 * HandleMarker sends each segment to its reader, which fills shared decoder state (tables,
 * components, frame geometry). Each start of scan sizes the component buffers against a shared
 * byte budget and chooses a path: banded (decode and convert one band at a time), whole-component
 * sequential, or progressive (coefficients kept and turned into samples when rows are shown).
 * UpdateImage then converts the samples into the bitmap row by row. A frame must come before any
 * scan, and every exit path calls FreeAllocatedData and clears Image and Input.
 */
#include "codecs/jpeg/jpegdecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpeginputfile.h"
#include "core/rowkernels.h"

namespace lx {

using jpegdecoder::EJpegBadStream;
using jpegdecoder::EJpegError;

namespace {

// Marked noreturn so that the rejecting cases of HandleMarker and the table checks need no break
// or return after the call.
[[noreturn]] void Bad(const char* message) { throw EJpegBadStream(message); }

// Messages raised from more than one place.
const char* const kPrematureEnd = "Premature end of file";
const char* const kImageTooLarge = "Image too large";
const char* const kTooManyScans = "Image has more than 500 scans";
const char* const kNoFrame = "End of Image Marker before any frame";
const char* const kNoScan = "End of Image Marker before any scan";

// Sign extension of ITU T.81 F.12 (size 0 gives 0).
// The negative case subtracts 2^size - 1 through a mask, without a branch: the
// sign of a coefficient is not predictable.
inline int32_t Extend(uint32_t bits, uint32_t size) {
    // Size 0 must return before 1u << (size - 1), which would be a shift by 2^32 - 1 and so
    // undefined.
    if (size == 0) return 0;
    // Worked case for size 3: bits 2 is below 4, so negative, and the result is 2 - 7 = -5; bits 5
    // is not below 4 and stays 5.
    const uint32_t negative = bits < (1u << (size - 1)) ? ~0u : 0u;
    return static_cast<int32_t>(bits - (negative & ((1u << size) - 1)));
}

// A zero-filled block of the given size from a pooled buffer: the same size again
// is cleared in place, any other size taken fresh from the allocator and prepared
// for writing (every store is written throughout).
uint8_t* ZeroedStore(TZeroedBuffer& buffer, size_t bytes) {
    // A pooled buffer of exactly this size is zeroed in place, so repeated images of one geometry
    // reuse their memory.
    if (buffer.size() == bytes) {
        std::memset(buffer.data(), 0, bytes);
    } else {
        buffer.Allocate(bytes);
        PrepareForWriting(buffer.data(), bytes);
    }
    return buffer.data();
}

// Sets a block of 64 coefficients to 0. A fixed-size memset of it compiles to
// a string store, whose start-up costs more than the eight vector stores.
inline void ClearBlock(int16_t* block) {
#if defined(__SSE2__)
    // Eight aligned 16-byte stores cover the 128 bytes of the block, so the block must be 16-byte
    // aligned, as the alignas(16) local in DecodeSequential is.
    const __m128i zero = _mm_setzero_si128();
    __m128i* v = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(v, zero);
    _mm_store_si128(v + 1, zero);
    _mm_store_si128(v + 2, zero);
    _mm_store_si128(v + 3, zero);
    _mm_store_si128(v + 4, zero);
    _mm_store_si128(v + 5, zero);
    _mm_store_si128(v + 6, zero);
    _mm_store_si128(v + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// The sum goes through unsigned arithmetic so that a DC predictor pushed past the int32 range by
// long runs of differences wraps instead of being signed overflow.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Shifting through unsigned keeps negative values defined; the result keeps only the low 16 bits.
inline int16_t ShiftLeft16(int32_t v, uint32_t al) { return static_cast<int16_t>(static_cast<uint32_t>(v) << al); }

// Zig-zag position -> transposed natural position (8 * col + row), with the
// same overshoot entries as ZigZag.
struct TZigZagTransposed {
    // 80 entries, not 64, so that a run taking k past 63 (at most 63 + 15 = 78) still indexes
    // inside the table before the AC loop ends on k > 63.
    uint8_t Position[80];
    TZigZagTransposed() {
        // Example: natural position 10 (row 1, column 2) becomes 2 * 8 + 1 = 17.
        for (int k = 0; k < 80; ++k) Position[k] = static_cast<uint8_t>((ZigZag[k] & 7) * 8 + (ZigZag[k] >> 3));
    }
    uint8_t operator[](uint32_t k) const { return Position[k]; }
};
// Built once at static initialization and only read afterwards.
const TZigZagTransposed ZigZagTransposed;

// Huffman DC category: above 16 the bits cannot be read or extended.
inline uint32_t DcSize(TJpegHuffmanDecoder& table, TJpegInputStream& stream) {
    // Above 16 the value bits could not be read in one call or extended, so such a category is
    // rejected before the caller reads any bits.
    int32_t t = table.Decode(stream);
    if (t > 16) Bad("Invalid value in input stream");
    return static_cast<uint32_t>(t);
}

}  // namespace

// Reads the fixed JFIF APP0 fields from the bytes after the marker: the segment length and
// densities are big-endian 16-bit words, and the identifier is copied as 5 raw bytes.
jpegdecoder::JFifHeader jpegdecoder::JFifHeader::FromBytes(const uint8_t bytes[Size]) {
    JFifHeader h;
    h.Length = LoadBE16(bytes);
    std::memcpy(h.Identifier, bytes + 2, 5);
    h.Version[0] = bytes[7];
    h.Version[1] = bytes[8];
    h.Units = bytes[9];
    h.XDensity = LoadBE16(bytes + 10);
    h.YDensity = LoadBE16(bytes + 12);
    h.ThumbnailWidth = bytes[14];
    h.ThumbnailHeight = bytes[15];
    return h;
}

// ---------------------------------------------------------------------------
// Components

void TJpegDecoderComponent::CheckQuantizationTable() const {
    // Checked once per scan in ReadStartOfScan, so the per-block decode functions can dereference
    // their tables without tests.
    if (!QuantizationTable || !QuantizationTable->TableDefined) Bad("Quantization Table Not Defined");
}
void TJpegDecoderComponent::CheckDcTable() const {
    if (!DcTable || !DcTable->Defined()) Bad("DC Table Not Defined");
}
void TJpegDecoderComponent::CheckAcTable() const {
    if (!AcTable || !AcTable->Defined()) Bad("AC Table Not Defined");
}

// Geometry is fixed only on the first call (while Samples is null), and later scans of the same
// frame reuse it. Upsample factors are the maximum frequency divided by the component's own: with
// max 2x2 and a 1x1 chroma component they are 2.
bool TJpegDecoderComponent::AllocateComponentBuffers(uint32_t width, uint32_t height, uint8_t maxHorizontal,
                                                     uint8_t maxVertical, bool progressive, TDecodeBudget& budget,
                                                     uint32_t bandBlockRows) {
    if (!Samples) {
        ImageHeight = height;
        ImageWidth = width;
        VerticalUpsample = maxVertical / VerticalFrequency;
        HorizontalUpsample = maxHorizontal / HorizontalFrequency;
        // Blocks needed to cover the component at its own resolution. Example: height 100 with
        // vertical upsample 2 gives ceil(100 / 16) = 7 rows, and with upsample 1 gives 13.
        NoninterleavedRows = static_cast<uint32_t>((uint64_t{height} + 8u * VerticalUpsample - 1) / (8u * VerticalUpsample));
        NoninterleavedCols = static_cast<uint32_t>((uint64_t{width} + 8u * HorizontalUpsample - 1) / (8u * HorizontalUpsample));
        // Blocks in whole MCU rows, so this can exceed NoninterleavedRows. Example: height 100,
        // max vertical 2, component vertical 2 gives ceil(100 / 16) * 2 = 14 rows against 13
        // noninterleaved.
        BlockRows = static_cast<uint32_t>((uint64_t{height} + 8u * maxVertical - 1) / (8u * maxVertical) * VerticalFrequency);
        BlocksPerRow = static_cast<uint32_t>((uint64_t{width} + 8u * maxHorizontal - 1) / (8u * maxHorizontal) * HorizontalFrequency);
        SampleRowOrigin = 0;
        // 64 bytes (one 8x8 block of samples) per block. A band of bandBlockRows is stored when it
        // is nonzero, otherwise the whole component, and the budget is charged before anything is
        // allocated.
        const int64_t bytes = int64_t{bandBlockRows > 0 ? bandBlockRows : BlockRows} * BlocksPerRow * 64;
        if (!budget.Charge(bytes)) return false;
        Samples = ZeroedStore(*SampleStore, static_cast<size_t>(bytes));
    }
    // Progressive frames also keep 64 int16 coefficients per block and one 64-bit mask per block,
    // a bit for each zig-zag position that holds a nonzero coefficient; both live for the whole
    // frame.
    if (progressive && !Coefficients) {
        const int64_t blocks = int64_t{BlockRows} * BlocksPerRow;
        const int64_t bytes = blocks * 64 * static_cast<int64_t>(sizeof(int16_t));
        if (!budget.Charge(bytes + blocks * 8)) return false;
        Coefficients = reinterpret_cast<int16_t*>(ZeroedStore(*CoefficientStore, static_cast<size_t>(bytes)));
        NonZero = reinterpret_cast<uint64_t*>(ZeroedStore(*NonZeroStore, static_cast<size_t>(blocks) * 8));
    }
    return true;
}

// Sequential blocks are gathered transposed, the order the inverse DCT takes
// them in with one transpose less.
void TJpegDecoderComponent::DecodeSequential(TJpegInputStream& stream, uint32_t row, uint32_t col) {
    alignas(16) int16_t block[64];
    ClearBlock(block);
    // Topping up only below 32 bits keeps the refill off the common path; below 32 after the fill,
    // the input is near its end and the slow path reads bit by bit.
    if (stream.AccBits < 32) stream.Fill();
    if (stream.AccBits >= 32) {
        // The code (at most 16 bits) and its value bits (at most 16) are in the accumulator.
        const uint32_t t = static_cast<uint32_t>(DcTable->DecodeLoaded(stream));
        if (t > 16) Bad("Invalid value in input stream");
        stream.AccBits -= static_cast<int32_t>(t);
        stream.MarkConsumed();
        // The value bits sit just below the remaining count. The 64-bit shift allows t = 16, and t
        // = 0 gives a mask of 0, which Extend turns into 0.
        const uint32_t v = static_cast<uint32_t>(stream.Acc >> stream.AccBits) & static_cast<uint32_t>((uint64_t{1} << t) - 1);
        DcPredictor = WrapAdd(DcPredictor, Extend(v, t));
    } else {
        uint32_t t = DcSize(*DcTable, stream);
        DcPredictor = WrapAdd(DcPredictor, Extend(stream.ReadBits(t), t));
    }
    // DC sits at position 0 in both the natural and the transposed order.
    block[0] = static_cast<int16_t>(DcPredictor);
    TJpegHuffmanDecoder& ac = *AcTable;
    // Stays false when the block ends right after DC, which selects the cheaper DC-only inverse
    // transform at the end.
    bool anyAc = false;
    uint32_t k = 1;
    while (k <= 63) {
        if (stream.AccBits < 32) stream.Fill();
        if (stream.AccBits >= 32) {
            // While a code (at most 16 bits, 17 looked at) and its value bits (at
            // most 15) are all in the accumulator, the bits are taken from a local
            // copy of it, topped up in place while the plain load applies.
            // The unread bits also stand left-aligned in win, so that the next code's
            // lookup waits on one shift of win rather than on the count of bits left.
            stream.MarkConsumed();
            uint64_t acc = stream.Acc;
            int32_t bits = stream.AccBits;
            // Bits is at least 32 here, so the shift is at most 32 and never the undefined shift
            // by 64.
            uint64_t win = acc << (64 - bits);
            bool end = false;
            do {
                // The top FastBits bits of win index the fast table. A nonzero entry packs the
                // code length in bits 0-4, the zero run in bits 8-11 and the signed value in bits
                // 16-31, and 0 sends the code to the full decode below.
                const int32_t fast = ac.FastAcEntry(static_cast<uint32_t>(win >> (64 - TJpegHuffmanDecoder::FastBits)));
                if (fast != 0) {
                    const int32_t length = fast & 31;
                    bits -= length;
                    win <<= length;
                    k += static_cast<uint32_t>(fast >> 8) & 15;
                    // k may pass 63 after the run; the 80-entry table absorbs it and the loop
                    // condition then ends the block.
                    block[ZigZagTransposed[k]] = static_cast<int16_t>(fast >> 16);
                    anyAc = true;
                    ++k;
                    continue;
                }
                // The full decode works on the stream's fields, so the local copy is written back
                // first and the new bit count read back after it.
                stream.Acc = acc;
                stream.AccBits = bits;
                const uint32_t rs = static_cast<uint32_t>(ac.DecodeLoaded(stream));
                bits = stream.AccBits;
                const uint32_t s = rs & 15, r = rs >> 4;
                if (s != 0) {
                    k += r;
                    bits -= static_cast<int32_t>(s);
                    // Safe without a refill: at least 32 bits stood in acc before the code, and a
                    // code plus its value bits take at most 31.
                    const uint32_t v = static_cast<uint32_t>(acc >> bits) & ((1u << s) - 1);
                    block[ZigZagTransposed[k]] = static_cast<int16_t>(Extend(v, s));
                    anyAc = true;
                    ++k;
                    // The full-decode path changed bits without shifting win, so win is rebuilt
                    // from acc.
                    win = acc << (64 - bits);
                    continue;
                }
                // s == 0 with r below 15 is end of block; r == 15 stands for 16 zero coefficients
                // and decoding goes on.
                if (r != 15) {
                    end = true;
                    break;
                }
                k += 16;
                win = acc << (64 - bits);
            } while (k <= 63 && (bits >= 32 || (stream.FillFast(acc, bits) && ((win = acc << (64 - bits)), true))));
            stream.Acc = acc;
            stream.AccBits = bits;
            // End of block: the remaining coefficients stay 0 from ClearBlock.
            if (end) break;
            continue;
        }
        // Bit-by-bit path, used when fewer than 32 bits could be loaded, that is near the end of
        // the input.
        const uint32_t rs = static_cast<uint32_t>(ac.Decode(stream));
        const uint32_t s = rs & 15, r = rs >> 4;
        if (s != 0) {
            k += r;
            block[ZigZagTransposed[k]] = static_cast<int16_t>(Extend(stream.ReadBits(s), s));
            anyAc = true;
            ++k;
            continue;
        }
        if (r != 15) break;
        k += 16;
    }
    // Blocks go straight into the component's sample store at their row and column, as one band or
    // the whole component.
    uint8_t* samples = BlockSamples(row, col);
    if (anyAc)
        InverseDctTransposed(block, *QuantizationTable, samples, RowStride());
    else
        InverseDctDcOnly(block[0], *QuantizationTable, samples, RowStride());
}

// The predictor keeps the unshifted DC value; only the stored coefficient is scaled by 2^al (the
// point transform).
void TJpegDecoderComponent::DecodeDcFirst(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t al) {
    uint32_t t = DcSize(*DcTable, stream);
    DcPredictor = WrapAdd(DcPredictor, Extend(stream.ReadBits(t), t));
    CoefficientBlock(row, col)[0] = ShiftLeft16(DcPredictor, al);
}

// Each block of a DC refinement scan takes one bit, set as bit al of its DC coefficient.
void TJpegDecoderComponent::DecodeDcRefine(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t al) {
    if (stream.ReadBit()) {
        int16_t& c = CoefficientBlock(row, col)[0];
        c = static_cast<int16_t>(c | (1 << al));
    }
}

// Blocks inside a pending end-of-band run hold only zeros in this band, so they consume no bits
// and just count the run down.
void TJpegDecoderComponent::DecodeAcFirst(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t ss,
                                          uint32_t se, uint32_t al) {
    if (EobRun > 0) {
        --EobRun;
        return;
    }
    const size_t index = BlockIndex(row, col);
    int16_t* block = Coefficients + index * 64;
    uint64_t nonZero = NonZero[index];
    TJpegHuffmanDecoder& ac = *AcTable;
    // Runs of 16 zeros can take k past se, which ends the loop without writing.
    for (uint32_t k = ss; k <= se;) {
        uint32_t rs = static_cast<uint32_t>(ac.Decode(stream));
        uint32_t s = rs & 15, r = rs >> 4;
        if (s == 0) {
            if (r == 15) {
                k += 16;
                continue;
            }
            // The run length is 2^r plus r extra bits, less the current block. Example: r = 2 with
            // bits 3 gives 4 + 3 - 1 = 6 further blocks skipped.
            if (r != 0) EobRun = stream.ReadBits(r) + (1u << r) - 1;
            break;
        }
        k += r;
        // A run past the end of the block writes its last position.
        const uint32_t z = k > 63 ? 63 : k;
        const int16_t v = ShiftLeft16(Extend(stream.ReadBits(s), s), al);
        block[ZigZag[z]] = v;
        // The mask follows every write, since refinement scans choose positions from it; a
        // coefficient decoded as 0 clears its bit.
        if (v != 0)
            nonZero |= uint64_t{1} << z;
        else
            nonZero &= ~(uint64_t{1} << z);
        ++k;
    }
    NonZero[index] = nonZero;
}

// Refines coefficients ss..se by one bit of precision. p is 2^al and m is -2^al (the high bits of
// the shifted all-ones word are cut off by the int16 cast): with al = 1 they are 2 and -2.
void TJpegDecoderComponent::DecodeAcRefine(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t ss,
                                           uint32_t se, uint32_t al) {
    const size_t index = BlockIndex(row, col);
    int16_t* block = Coefficients + index * 64;
    uint64_t nonZero = NonZero[index];
    const int16_t p = static_cast<int16_t>(1u << al);
    const int16_t m = static_cast<int16_t>(0xFFFFFFFFu << al);
    // Only nonzero coefficients take a correction bit; one that wraps to 0 leaves the set.
    auto refine = [&](uint32_t k) {
        int16_t& c = block[ZigZag[k]];
        if (c != 0 && stream.ReadBit()) {
            // The correction bit moves the magnitude away from zero: positive coefficients gain p,
            // negative ones gain m.
            c = static_cast<int16_t>(c + (c > 0 ? p : m));
            if (c == 0) nonZero &= ~(uint64_t{1} << k);
        }
    };
    // Refines the nonzero coefficients of positions first .. last, in zig-zag order.
    auto refineRange = [&](uint32_t first, uint32_t last) {
        // Keeps bits first..last only. Example: first 3, last 5 leaves bits 3, 4 and 5 of the
        // mask.
        uint64_t rest = nonZero & (~uint64_t{0} << first) & (~uint64_t{0} >> (63 - last));
        while (rest) {
            // Lowest set bit first, so coefficients are refined in zig-zag order, the order the
            // stream gives their bits in.
            refine(static_cast<uint32_t>(__builtin_ctzll(rest)));
            rest &= rest - 1;
        }
    };
    // The position of the (n + 1)-th zero coefficient from k on, 64 when there is none.
    auto zeroAfter = [&](uint32_t k, uint32_t n) -> uint32_t {
        // Bits above 63 are dropped by the shift; zero positions after se are counted too, which
        // callers clamp or test against se.
        uint64_t zeros = ~nonZero & (~uint64_t{0} << k);
        // Example: with bits 2 and 3 set and k = 1, the zeros are 1, 4, 5 and so on; dropping n =
        // 2 of them leaves 5.
        for (uint32_t i = 0; i < n && zeros; ++i) zeros &= zeros - 1;
        return zeros ? static_cast<uint32_t>(__builtin_ctzll(zeros)) : 64;
    };
    uint32_t k = ss;
    while (k <= se) {
        // Inside an end-of-band run a block still takes correction bits for its nonzero
        // coefficients from k to se, and then one block of the run is used up.
        if (EobRun != 0) {
            refineRange(k, se);
            --EobRun;
            break;
        }
        uint32_t rs = static_cast<uint32_t>(AcTable->Decode(stream));
        uint32_t s = rs & 15, r = rs >> 4;
        if (s == 0) {
            if (r == 15) {
                // Up to and past the 16th zero coefficient, or to the end of the band.
                const uint32_t zero = zeroAfter(k, 15);
                const uint32_t last = zero < se ? zero : se;
                refineRange(k, last);
                k = last + 1;
            } else if (r == 0) {
                // A plain end of block is a run of one: the loop top then refines the rest of this
                // band and counts it down to 0.
                EobRun = 1;
            } else {
                // Unlike the first scan, no 1 is subtracted, because the loop top both handles
                // this block and decrements the run. Example: r = 2 with bits 3 gives 7, then 6
                // after this block.
                EobRun = stream.ReadBits(r) + (1u << r);
            }
        } else if (s == 1) {
            // The new coefficient goes to the zero position after r zero positions;
            // the nonzero ones passed on the way are refined.
            uint32_t sign = stream.ReadBit();
            const uint32_t zero = zeroAfter(k, r);
            if (zero <= se) {
                if (zero > k) refineRange(k, zero - 1);
                // A sign bit of 1 gives +2^al and 0 gives -2^al, the first nonzero value at this
                // precision.
                block[ZigZag[zero]] = sign ? p : m;
                nonZero |= uint64_t{1} << zero;
                k = zero + 1;
                continue;
            }
            // No such position in the band: refine to its end and fail.
            uint32_t zeros = 0;
            for (;; ++k) {
                if (k > se) Bad("Error in progressive scan");
                if (block[ZigZag[k]] != 0) {
                    refine(k);
                } else {
                    if (zeros == r) break;
                    ++zeros;
                }
            }
            block[ZigZag[k]] = sign ? p : m;
            nonZero |= uint64_t{1} << k;
            ++k;
        } else {
            // A refinement scan only codes new coefficients of magnitude 1, so any other size is
            // invalid.
            Bad("Invalid value in input stream");
        }
    }
    // Written back once at the end; the lambdas update the local copy meanwhile.
    NonZero[index] = nonZero;
}

// Does nothing until both stores exist, that is before the component's first scan.
void TJpegDecoderComponent::ProgressiveInverseDct(uint32_t band, uint32_t height) {
    if (!Samples || !Coefficients) return;
    // Block rows that reach into the picture; padding rows of the last MCU row are skipped.
    // Example: height 100 with upsample 1 needs 13 of 14 rows, so row 13 is not transformed.
    const uint64_t rowsNeeded = (uint64_t{height} + 8u * VerticalUpsample - 1) / (8u * VerticalUpsample);
    const uint32_t rows = rowsNeeded < BlockRows ? static_cast<uint32_t>(rowsNeeded) : BlockRows;
    const uint32_t first = band * VerticalFrequency;
    // Band band covers block rows band * V to band * V + V - 1; the origin lets the row gatherer
    // map picture rows onto the one-band store, which is addressed with rows relative to first.
    SampleRowOrigin = first * 8;
    for (uint32_t r = first; r < first + VerticalFrequency && r < rows; ++r) {
        const int16_t* coefficients = Coefficients + static_cast<size_t>(r) * BlocksPerRow * 64;
        for (uint32_t c = 0; c < BlocksPerRow; ++c, coefficients += 64)
            InverseDct(coefficients, *QuantizationTable, BlockSamples(r - first, c), RowStride());
    }
}

// ---------------------------------------------------------------------------
// Entry points

void TJpegDecoder::ReadImageFile(const std::string& fileName, TLxBitmap* image) {
    // Stream errors are rethrown as EJpegError, so callers of both entry points catch one
    // exception family.
    TJpegInputFileStream stream(2048);
    try {
        stream.Open(fileName);
        ReadImage(stream, image);
    } catch (const inputbytestream::EStreamError& e) {
        throw EJpegError(e.Message());
    }
}

void TJpegDecoder::ReadImageStream(TStream& source, TLxBitmap* image) {
    // Reads from the start of the source whatever its current position.
    source.SetPosition(0);
    TJpegInputTStream stream(2048);
    stream.Stream = &source;
    try {
        ReadImage(stream, image);
    } catch (const inputbytestream::EStreamError& e) {
        throw EJpegError(e.Message());
    }
}

// Every field a previous read may have left is reset before anything can throw.
void TJpegDecoder::ReadImage(TJpegInputStream& stream, TLxBitmap* image) {
    CurrentPass = 0;
    PassCount = 0;
    Image = image;
    InProgressCall = false;
    Input = &stream;
    FreeAllocatedData();
    Budget.Reset();
    Banded = false;
    RowsShown = 0;
    // Pixels are written as 3-byte rows, so any other pixel format is refused before the image is
    // touched.
    if (!image || image->GetPixelFormat() != pf24bit) {
        Image = nullptr;
        throw EJpegError("Image must be 24 bits per pixel");
    }
    TLoadTarget target(*image);
    // However the read ends, the rows it did not show are zeros.
    struct TClearRest {
        TLxBitmap& Image;
        const int32_t& Shown;
        ~TClearRest() { Image.ClearRowsFrom(Shown); }
    } clearRest{*image, RowsShown};
    TDecodeScope decoding(image);
    bool cancelled = false;
    try {
        // Counts scans beforehand so that progress reports can show pass numbers out of a total.
        if (HasProgress()) CountScans();
        RestartInterval = 0;
        EoiFound = false;
        FrameRead = false;
        ReadStreamHeader();
        // Bytes other than 0xFF between segments are skipped; a 0xFF starts a marker, and input
        // ending before the end of image marker is a premature end.
        if (!EoiFound) {
            uint8_t b = GetByte();
            while (More() && !EoiFound) {
                if (b == 0xFF) {
                    ReadMarker();
                    if (!EoiFound) {
                        b = GetByte();
                        if (!More()) Bad(kPrematureEnd);
                    }
                } else {
                    b = GetByte();
                }
            }
        }
    } catch (const EGraphicsAbort&) {
        // A cancelled read leaves no pixels: the bands already written are cleared too.
        RowsShown = 0;
        FreeAllocatedData();
        Image = nullptr;
        Input = nullptr;
        cancelled = true;
    } catch (...) {
        // Show what was decoded up to the error; the decode's own error is the one raised,
        // not one from showing the rows.
        try {
            UpdateImage();
        } catch (...) {
        }
        FreeAllocatedData();
        Image = nullptr;
        Input = nullptr;
        throw;
    }
    (void)cancelled;
    UpdateImage();
    if (!EoiFound) {
        FreeAllocatedData();
        Image = nullptr;
        Input = nullptr;
        Bad("End of Image Marker Not Found");
    }
    // An end of image without a frame or without a scan holds no picture: that
    // is a damaged file, not an empty image.
    if (CurrentPass == 0) {
        const bool frame = FrameRead;
        FreeAllocatedData();
        Image = nullptr;
        Input = nullptr;
        Bad(frame ? kNoScan : kNoFrame);
    }
    // After the end of image: any run of CR and LF, then at most one more byte.
    uint8_t b = 0;
    int32_t n = stream.ReadBytes(&b, 1);
    while (n == 1 && (b == 0x0D || b == 0x0A) && More()) n = stream.ReadBytes(&b, 1);
    bool extra = More();
    FreeAllocatedData();
    Image = nullptr;
    Input = nullptr;
    if (extra) Bad("Extra Data After End of Image Marker");
}

void TJpegDecoder::CallProgressFunction(const std::string& description, uint32_t percent) {
    CallGuardedProgress(this, InProgressCall, CurrentPass, PassCount, description, percent);
}

// Drops components and tables but keeps the sample, coefficient and mask pools for the next read;
// component slots are again handed out from 0.
void TJpegDecoder::FreeAllocatedData() {
    for (auto& c : Components) c.reset();
    for (int i = 0; i < 4; ++i) {
        AcTables[i].reset();
        DcTables[i].reset();
        QuantizationTables[i].reset();
    }
    ComponentsCreated = 0;
}

// Also gives back the memory of the four pools.
void TJpegDecoder::ReleaseBuffers() {
    FreeAllocatedData();
    for (int i = 0; i < 4; ++i) {
        SamplePool[i].Release();
        CoefficientPool[i].Release();
        NonZeroPool[i].Release();
    }
}

// ---------------------------------------------------------------------------
// Byte level

bool TJpegDecoder::More() {
    // True while bytes remain in the buffer; otherwise the buffer is refilled once unless the
    // input is exhausted.
    TJpegInputStream& s = *Input;
    if (s.Current < s.BufferLimit) return true;
    if (s.EndReached()) return false;
    s.FillBuffer();
    return s.Current < s.BufferLimit;
}

bool TJpegDecoder::NextByte(uint8_t& b) {
    // At the end of input the byte is 0, so GetByte and GetWord return zeros instead of failing;
    // callers that must see data test More or check the marker they read.
    if (!More()) {
        b = 0;
        return false;
    }
    b = Input->ReadByte();
    return true;
}

uint8_t TJpegDecoder::GetByte() {
    uint8_t b;
    NextByte(b);
    return b;
}

uint16_t TJpegDecoder::GetWord() {
    uint8_t bytes[2];
    bytes[0] = GetByte();
    bytes[1] = GetByte();
    return LoadBE16(bytes);
}

// Skips in 256-byte chunks through a stack buffer and stops silently when the input ends early.
void TJpegDecoder::SkipBytes(int64_t count) {
    uint8_t scratch[256];
    while (count > 0) {
        int32_t want = count > 256 ? 256 : static_cast<int32_t>(count);
        int32_t got = Input->ReadBytes(scratch, want);
        if (got <= 0) return;
        count -= got;
    }
}

// Counts start of scan markers (0xFF 0xDA) up to the first end of image marker, then returns to
// where it started, so the actual decode reads from the same place.
void TJpegDecoder::CountScans() {
    TJpegInputStream& s = *Input;
    int32_t start = s.Tell();
    PassCount = 0;
    bool end = false;
    uint8_t b;
    while (!end && NextByte(b)) {
        if (b != 0xFF) continue;
        // Skips the fill bytes, so a marker code preceded by several 0xFF is still recognised.
        while (b == 0xFF && NextByte(b)) {
        }
        if (b == 0xDA)
            ++PassCount;
        else if (b == 0xD9)
            end = true;
    }
    s.Seek(start);
}

// ---------------------------------------------------------------------------
// Markers and segments

void TJpegDecoder::ReadStreamHeader() {
    uint8_t b1 = GetByte(), b2 = GetByte();
    if (b1 != 0xFF || b2 != 0xD8) Bad("Missing SOI Marker");
    Trace("{ Start Of Image }");
    // The SOI must be followed directly by another marker.
    if (GetByte() != 0xFF) Bad("Missing JFIF APP0 Marker");
    uint8_t code;
    if (!NextByte(code)) Bad(kPrematureEnd);
    if (code == 0xE0) {
        uint8_t bytes[jpegdecoder::JFifHeader::Size] = {};
        if (Input->ReadBytes(bytes, jpegdecoder::JFifHeader::Size) < jpegdecoder::JFifHeader::Size)
            Bad("Premature end of file in JFIF header");
        const jpegdecoder::JFifHeader h = jpegdecoder::JFifHeader::FromBytes(bytes);
        if (!h.IsJfif()) Bad("Not a JFIF file");
        Trace("{ JFIF Header\n  Version: %d.%02d\n  Density Unit: %d\n  X Density: %d\n  Y Density: %d\n"
              "  Thumbnail Width: %d\n  Thumbnail Height: %d\n}",
              h.Version[0], h.Version[1], h.Units, h.XDensity, h.YDensity, h.ThumbnailWidth, h.ThumbnailHeight);
        // The length counts the whole fixed header, its own two bytes included, so only the bytes
        // after the fixed fields (such as a thumbnail) are skipped.
        if (h.Length > jpegdecoder::JFifHeader::Size) SkipBytes(h.Length - jpegdecoder::JFifHeader::Size);
    } else if (code == 0xE1) {
        uint16_t length = GetWord();
        static const char exif[4] = {'E', 'x', 'i', 'f'};
        for (char ch : exif)
            if (GetByte() != static_cast<uint8_t>(ch)) Bad("Not a Exif file");
        // The length counts its own 2 bytes and the 4 identifier bytes, hence 6; the rest of the
        // segment is skipped unread.
        if (length > 6) SkipBytes(length - 6);
    } else if (code == 0xFF) {
        // 0xFF here is a fill byte; ReadMarker skips any further ones and reads the real code.
        ReadMarker();
    } else {
        // Any other first marker, such as a table definition, is handled as it would be later in
        // the stream.
        HandleMarker(code);
    }
}

void TJpegDecoder::ReadMarker() {
    uint8_t code;
    do {
        if (!NextByte(code)) Bad(kPrematureEnd);
    } while (code == 0xFF);
    HandleMarker(code);
}

// Restart markers outside a scan, DNL and other codes without a case fall to the default and are
// rejected.
void TJpegDecoder::HandleMarker(uint8_t code) {
    switch (code) {
        case 0xC0:
        case 0xC1:
        case 0xC2: ReadStartOfFrame(code); break;
        case 0xC3: Bad("Lossless Huffman Coding Not Supported");
        case 0xC4: ReadHuffmanTable(); break;
        case 0xC5: Bad("Differential Sequential Huffman Coding Not Supported");
        case 0xC6: Bad("Differential Progressive Huffman Coding Not Supported");
        case 0xC7: Bad("Differential Lossless Huffman Coding Not Supported");
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF: Bad("Cannot read image - Arithmetic Coding covered by patents");
        case 0xD8: Trace("{ Start Of Image }"); break;
        case 0xD9:
            EoiFound = true;
            Trace("{ End Of Image }");
            break;
        case 0xDA: ReadStartOfScan(); break;
        case 0xDB: ReadQuantizationTable(); break;
        case 0xDD: ReadRestartInterval(); break;
        case 0xDE: Bad("DHP marker not supported");
        case 0xFE: ReadApplication(code); break;
        default:
            if (code >= 0xE0 && code <= 0xEF) {
                ReadApplication(code);
                break;
            }
            Bad("Unknown, unsupported, or reserved marker encountered");
    }
}

// Only one frame per image; a second start of frame is refused.
void TJpegDecoder::ReadStartOfFrame(uint8_t code) {
    if (FrameRead) Bad("Multiple frames not supported");
    Progressive = code == 0xC2;
    uint16_t length = GetWord();
    if (GetByte() != 8) Bad("Only 8-bit data supported");
    FrameHeight = GetWord();
    FrameWidth = GetWord();
    ComponentCount = GetByte();
    if (ComponentCount != 1 && ComponentCount != 3 && ComponentCount != 4)
        Bad("JFIF only supports 1 and 3 component streams");
    Trace("{ Start Of Frame\n%s\n  Length: %d\n  Precision: 8\n  Height: %u\n  Width: %u\n  Components: %u",
          code == 0xC0 ? "  Baseline" : code == 0xC1 ? "  Sequential" : "  Progressive", length, FrameHeight, FrameWidth,
          ComponentCount);
    // The fixed part is 8 bytes and each component adds 3: with 3 components the length must be
    // 17.
    if (length != 3 * ComponentCount + 8) Bad("Invalid Frame Size");
    if (FrameWidth == 0 || FrameHeight == 0) Bad("Invalid Frame Size");
    // The bitmap: within what the stores hold and what this thread may spend on a decode.
    TImageGeometry geometry;
    // Also charges the bitmap's bytes against the decode budget before any component store is
    // sized.
    if (!CheckImageGeometry(FrameWidth, FrameHeight, 24, &geometry) || !Budget.Charge(geometry.ImageBytes))
        Bad(kImageTooLarge);
    MaxHorizontalFrequency = 1;
    MaxVerticalFrequency = 1;
    for (uint32_t i = 0; i < ComponentCount; ++i) {
        uint8_t id = GetByte();
        ComponentIds[i] = id;
        uint8_t sampling = GetByte();
        // Components are kept by their id byte; a frame that repeats an id reuses the same
        // component, which the block count below counts once.
        auto& comp = Components[id];
        if (!comp) {
            comp = std::make_unique<TJpegDecoderComponent>();
            // Slots cycle through the four pools, and & 3 keeps the index in range when more than
            // four components are created.
            const uint32_t slot = ComponentsCreated++ & 3;
            comp->SampleStore = &SamplePool[slot];
            comp->CoefficientStore = &CoefficientPool[slot];
            comp->NonZeroStore = &NonZeroPool[slot];
        }
        // The sampling byte packs the horizontal factor in the high nibble and the vertical one in
        // the low nibble.
        comp->HorizontalFrequency = sampling >> 4;
        comp->VerticalFrequency = sampling & 15;
        const jpegdecoder::JPEGQUANTIZATIONTABLEID table = GetByte();
        if (table >= 4) Bad("Bad Quantization Table Index");
        if (!QuantizationTables[table]) QuantizationTables[table] = std::make_unique<TJpegDecoderQuantizationTable>();
        comp->SetQuantizationTable(QuantizationTables[table].get());
        if (comp->HorizontalFrequency > MaxHorizontalFrequency) MaxHorizontalFrequency = comp->HorizontalFrequency;
        if (comp->VerticalFrequency > MaxVerticalFrequency) MaxVerticalFrequency = comp->VerticalFrequency;
        Trace("  Component %d: sampling %dx%d, quantization table %d", id, comp->HorizontalFrequency, comp->VerticalFrequency,
              table);
    }
    // Every component must tile the MCU a whole number of times.
    for (uint32_t i = 0; i < ComponentCount; ++i) {
        const auto& comp = *Components[ComponentIds[i]];
        uint8_t h = comp.HorizontalFrequency, v = comp.VerticalFrequency;
        // Factors above 4, or ones that do not divide the maximum, are refused. Example: with a
        // maximum of 4, factors 1, 2 and 4 pass and 3 fails.
        if (h > 4 || v > 4 || (h != 0 && MaxHorizontalFrequency % h != 0) || (v != 0 && MaxVerticalFrequency % v != 0))
            Bad("Unsupported sampling factors");
    }
    // The first scan of a component codes each of its blocks in one bit at least (a
    // Huffman code, the DC difference of a sequential or first progressive scan), so
    // a frame whose blocks the rest of the file cannot hold is refused before
    // anything is sized for it. A component with a factor of 0 is refused by its scan.
    uint64_t blocks = 0;
    bool counted[256] = {};
    for (uint32_t i = 0; i < ComponentCount; ++i) {
        const auto& comp = *Components[ComponentIds[i]];
        if (counted[ComponentIds[i]] || comp.HorizontalFrequency == 0 || comp.VerticalFrequency == 0) continue;
        counted[ComponentIds[i]] = true;
        // Blocks at the component's own resolution. Example: 100x100 with max factors 2x2 gives 7
        // * 7 = 49 blocks for a 1x1 component and 13 * 13 = 169 for a 2x2 one.
        const uint64_t across = 8u * (MaxHorizontalFrequency / comp.HorizontalFrequency);
        const uint64_t down = 8u * (MaxVerticalFrequency / comp.VerticalFrequency);
        blocks += ((FrameWidth + across - 1) / across) * ((FrameHeight + down - 1) / down);
    }
    const int64_t left = Input->Remaining();
    // A negative remaining size counts as 0, so the check then fails for any frame that has
    // blocks.
    if (!InputCanCover(blocks, left > 0 ? static_cast<uint64_t>(left) : 0, 8)) Bad(kPrematureEnd);
    // Example: max factors 2x2 give 16x16 MCUs, and a 100x100 frame has 7 rows and 7 columns of
    // them.
    McuHeight = MaxVerticalFrequency * 8;
    McuWidth = MaxHorizontalFrequency * 8;
    McuRows = (FrameHeight + McuHeight - 1) / McuHeight;
    McuCols = (FrameWidth + McuWidth - 1) / McuWidth;
    Image->BeginImage(pf24bit, geometry.Width, geometry.Height, false, /*clearReused=*/false);
    Trace("}");
    FrameRead = true;
}

// One segment may define several tables; its length counts its own two bytes, and each table is
// its class/index byte plus what ReadTable reports having read. Any nonzero class is taken as AC.
void TJpegDecoder::ReadHuffmanTable() {
    int32_t remaining = static_cast<int32_t>(GetWord()) - 2;
    while (remaining > 0) {
        if (!More()) Bad(kPrematureEnd);
        uint8_t b = GetByte();
        --remaining;
        const uint8_t cls = b >> 4;
        const jpegdecoder::JPEGHUFFMANTABLEID index = b & 15;
        if (index > 3) Bad("Huffman Table Index outside range [0..3]");
        auto& table = cls == 0 ? DcTables[index] : AcTables[index];
        if (!table) table = std::make_unique<TJpegHuffmanDecoder>();
        remaining -= table->ReadTable(*Input);
        if (Verbose) {
            Trace("{ Define Huffman Table\n  Index: %d\n  Class: %s", index, cls == 0 ? "DC" : "AC");
            table->PrintTable();
            Trace("}");
        }
    }
}

void TJpegDecoder::ReadQuantizationTable() {
    int32_t remaining = static_cast<int32_t>(GetWord()) - 2;
    while (remaining > 0) {
        if (!More()) Bad(kPrematureEnd);
        uint8_t b = GetByte();
        --remaining;
        const jpegdecoder::QUANTIZATIONPRECISION precision = b >> 4;
        const jpegdecoder::JPEGQUANTIZATIONTABLEID index = b & 15;
        if (index >= 4) Bad("Quantization Table Index Too Large");
        // Precision 0 tables hold 64 one-byte entries and precision 1 tables 64 two-byte ones.
        if (precision == 0)
            remaining -= 64;
        else if (precision == 1)
            remaining -= 128;
        else
            Bad("Invalid TableSize");
        if (!QuantizationTables[index]) QuantizationTables[index] = std::make_unique<TJpegDecoderQuantizationTable>();
        QuantizationTables[index]->ReadTable(*Input, precision);
        if (Verbose) {
            Trace("{ Define Quantization Table\n  Index: %d\n  Precision: %d", index, precision);
            QuantizationTables[index]->PrintTable();
            Trace("}");
        }
    }
}

void TJpegDecoder::ReadRestartInterval() {
    // The segment is exactly the length word plus the 2-byte interval; an interval of 0 turns
    // restart handling off.
    if (GetWord() != 4) Bad("Invalid length for restart marker");
    RestartInterval = GetWord();
    Trace("{ Define Restart Interval\n  Interval: %u\n}", RestartInterval);
}

// Reads the whole segment and keeps its text up to the first NUL, at most 255 bytes, as Comment; a
// short read keeps only the bytes actually read.
void TJpegDecoder::ReadApplication(uint8_t code) {
    int32_t length = static_cast<int32_t>(GetWord()) - 2;
    // A length word below 2 would make the size negative, so it is treated as an empty segment.
    if (length < 0) length = 0;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    int32_t got = length > 0 ? Input->ReadBytes(data.data(), length) : 0;
    if (got < 0) got = 0;
    size_t n = 0;
    while (n < static_cast<size_t>(got) && data[n] != 0) ++n;
    if (n > 255) n = 255;
    Comment.assign(reinterpret_cast<const char*>(data.data()), n);
    if (code == 0xFE)
        Trace("{ Comment Marker %s\n}", Comment.c_str());
    else
        Trace("{ APP%c Marker\n  Length: %d\n  ID: %s\n}", "0123456789ABCDEF"[code & 15], length + 2, Comment.c_str());
}

// The scan header's length word is read and not checked; the fields that follow are parsed
// directly.
void TJpegDecoder::ReadStartOfScan() {
    if (!FrameRead) Bad("Scan found before frame defined");
    if (CurrentPass >= MaxScans) Bad(kTooManyScans);
    GetWord();
    ScanComponentCount = GetByte();
    if (ScanComponentCount < 1 || ScanComponentCount > 4) Bad("Invalid component count in scan");
    Trace("{ Start Of Scan");
    for (uint32_t i = 0; i < ScanComponentCount; ++i) {
        uint8_t id = GetByte();
        TJpegDecoderComponent* comp = Components[id].get();
        if (!comp || comp->HorizontalFrequency == 0 || comp->VerticalFrequency == 0) Bad("Component Not Defined");
        ScanComponents[i] = comp;
        uint8_t tables = GetByte();
        const jpegdecoder::JPEGHUFFMANTABLEID dc = tables >> 4, ac = tables & 15;
        // Selectors above 3 leave the table null, which the checks below reject when the scan uses
        // that table.
        comp->SetHuffmanTables(dc <= 3 ? DcTables[dc].get() : nullptr, ac <= 3 ? AcTables[ac].get() : nullptr);
        Trace("  Component %d: DC table %d, AC table %d", id, dc, ac);
    }
    const jpegdecoder::COEFFICIENTINDEX ss = GetByte(), se = GetByte();
    const uint8_t b = GetByte();
    const jpegdecoder::SUCCESSIVEAPPROXIMATION ah = b >> 4, al = b & 15;
    Trace("  Spectral Selection: %d-%d\n  Successive Approximation: %d, %d\n}", ss, se, ah, al);
    // Banding needs the frame's single scan, since a later scan would decode into the same buffers
    // again.
    Banded = CanDecodeInBands() && !ScanMarkerFollows();
    for (uint32_t i = 0; i < ScanComponentCount; ++i) {
        TJpegDecoderComponent* comp = ScanComponents[i];
        comp->CheckQuantizationTable();
        if (Progressive) {
            if (ss == 0)
                comp->CheckDcTable();
            else
                comp->CheckAcTable();
        } else {
            comp->CheckDcTable();
            comp->CheckAcTable();
        }
        // Samples for one band: of a banded scan, or of a progressive frame,
        // whose samples are made from the coefficients an MCU row at a time.
        const uint32_t bandBlockRows = Progressive ? comp->VerticalFrequency : !Banded ? 0 : ScanIsInterleaved() ? comp->VerticalFrequency : 1;
        if (!comp->AllocateComponentBuffers(FrameWidth, FrameHeight, MaxHorizontalFrequency, MaxVerticalFrequency, Progressive,
                                            Budget, bandBlockRows))
            Bad(kImageTooLarge);
    }
    ++CurrentPass;
    // Entropy-coded data is read in bit mode from here to ExitBitMode.
    Input->EnterBitMode(8);
    if (Banded)
        ReadBandedScan();
    else if (Progressive)
        ReadProgressiveScanData(ss, se, ah, al);
    else
        ReadSequentialScanData();
    Input->ExitBitMode();
}

// ---------------------------------------------------------------------------
// Scans

void TJpegDecoder::ResetDcPredictors() {
    for (uint32_t i = 0; i < ScanComponentCount; ++i) ScanComponents[i]->ResetDcPredictor();
}

// Restart markers must come in order D0..D7 and wrap around: after RST7 the next must be RST0.
// Each restart also resets the DC predictors of the scan's components.
void TJpegDecoder::ProcessRestartMarker() {
    Input->ExitBitMode();
    if (GetByte() != 0xFF) Bad("Missing Restart Marker");
    uint8_t code = GetByte();
    while (code == 0xFF && More()) code = GetByte();
    if (code < 0xD0 || code > 0xD7) Bad("Missing Restart Marker");
    if ((code & 7) != ExpectedRestart) Bad("Incorrect Restart Marker");
    ExpectedRestart = (ExpectedRestart + 1) & 7;
    ResetDcPredictors();
    Input->EnterBitMode(8);
}

template <typename F>
void TJpegDecoder::ReadNoninterleaved(TJpegDecoderComponent& c, const char* description, F decode) {
    ResetDcPredictors();
    ExpectedRestart = 0;
    uint32_t sinceRestart = 0;
    const bool progress = HasProgress();
    for (uint32_t row = 0; row < c.NoninterleavedRows; ++row) {
        if (progress) CallProgressFunction(description, static_cast<uint32_t>(uint64_t{row} * 100 / c.NoninterleavedRows));
        for (uint32_t col = 0; col < c.NoninterleavedCols; ++col) {
            // The marker is expected before the unit that follows a full interval. Example:
            // interval 2 reads blocks 0 and 1, then a marker, then blocks 2 and 3.
            if (RestartInterval != 0) {
                if (sinceRestart == RestartInterval) {
                    ProcessRestartMarker();
                    sinceRestart = 0;
                }
                ++sinceRestart;
            }
            decode(c, row, col);
        }
    }
    if (progress) CallProgressFunction(description, 100);
}

template <typename F>
void TJpegDecoder::ReadInterleaved(const char* description, F decode) {
    ResetDcPredictors();
    ExpectedRestart = 0;
    uint32_t sinceRestart = 0;
    const bool progress = HasProgress();
    for (uint32_t mcuRow = 0; mcuRow < McuRows; ++mcuRow) {
        if (progress) CallProgressFunction(description, static_cast<uint32_t>(uint64_t{mcuRow} * 100 / McuRows));
        for (uint32_t mcuCol = 0; mcuCol < McuCols; ++mcuCol) {
            if (RestartInterval != 0) {
                if (sinceRestart == RestartInterval) {
                    ProcessRestartMarker();
                    sinceRestart = 0;
                }
                ++sinceRestart;
            }
            for (uint32_t i = 0; i < ScanComponentCount; ++i) {
                TJpegDecoderComponent& c = *ScanComponents[i];
                for (uint32_t v = 0; v < c.VerticalFrequency; ++v)
                    for (uint32_t h = 0; h < c.HorizontalFrequency; ++h)
                        decode(c, mcuRow * c.VerticalFrequency + v, mcuCol * c.HorizontalFrequency + h);
            }
        }
    }
    if (progress) CallProgressFunction(description, 100);
}

bool TJpegDecoder::CanDecodeInBands() const {
    // The first scan of a sequential frame, holding each frame component once.
    if (!BandDecoding || Progressive || CurrentPass != 0 || ScanComponentCount != ComponentCount) return false;
    for (uint32_t i = 0; i < ComponentCount; ++i) {
        const TJpegDecoderComponent* comp = Components[ComponentIds[i]].get();
        uint32_t inFrame = 0, inScan = 0;
        // ScanComponentCount equals ComponentCount here, so ScanComponents has an entry for every
        // j.
        for (uint32_t j = 0; j < ComponentCount; ++j) {
            inFrame += Components[ComponentIds[j]].get() == comp;
            inScan += ScanComponents[j] == comp;
        }
        if (inFrame != 1 || inScan != 1) return false;
    }
    return true;
}

// Whether the bytes 0xFF 0xDA occur anywhere after the current position: a
// later scan would decode into the component buffers again, so the whole
// components are kept then. Entropy-coded data never holds these two bytes.
bool TJpegDecoder::ScanMarkerFollows() {
    // Searches buffer by buffer with memchr; pendingFF carries a 0xFF that ends one buffer over to
    // the first byte of the next. The position is restored afterwards.
    TJpegInputStream& s = *Input;
    const int32_t start = s.Tell();
    bool found = false, pendingFF = false;
    while (!found && More()) {
        const uint8_t* p = s.Current;
        const uint8_t* end = s.BufferLimit;
        if (pendingFF && *p == 0xDA) found = true;
        pendingFF = false;
        while (!found && p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
            if (!p) break;
            if (p + 1 == end) {
                pendingFF = true;
                break;
            }
            if (p[1] == 0xDA) found = true;
            ++p;
        }
        // Marks the whole buffer as consumed so that More loads the next one.
        s.Current = end;
    }
    s.Seek(start);
    return found;
}

// Decodes one band (an MCU row, or a block row when noninterleaved) into the one-band stores and
// converts it before the next band overwrites them.
void TJpegDecoder::ReadBandedScan() {
    TJpegInputStream& s = *Input;
    const bool interleaved = ScanIsInterleaved();
    TJpegDecoderComponent& first = *ScanComponents[0];
    BandCount = interleaved ? McuRows : first.NoninterleavedRows;
    BandIndex = 0;
    // Counts the blocks of the current band as they are decoded, so that FinishBands knows which
    // blocks still hold the previous band's samples.
    BandBlocksDecoded = 0;
    const char* description = interleaved ? "Sequential Interleaved Scan" : "Sequential Noninterleaved Scan";
    ResetDcPredictors();
    ExpectedRestart = 0;
    uint32_t sinceRestart = 0;
    const bool progress = HasProgress();
    const uint32_t cols = interleaved ? McuCols : first.NoninterleavedCols;
    for (uint32_t band = 0; band < BandCount; ++band) {
        if (progress) CallProgressFunction(description, static_cast<uint32_t>(uint64_t{band} * 100 / BandCount));
        for (uint32_t i = 0; i < ScanComponentCount; ++i)
            ScanComponents[i]->SampleRowOrigin = band * 8u * (interleaved ? ScanComponents[i]->VerticalFrequency : 1u);
        for (uint32_t col = 0; col < cols; ++col) {
            if (RestartInterval != 0) {
                if (sinceRestart == RestartInterval) {
                    ProcessRestartMarker();
                    sinceRestart = 0;
                }
                ++sinceRestart;
            }
            if (!interleaved) {
                first.DecodeSequential(s, 0, col);
                ++BandBlocksDecoded;
                continue;
            }
            for (uint32_t i = 0; i < ScanComponentCount; ++i) {
                TJpegDecoderComponent& c = *ScanComponents[i];
                for (uint32_t v = 0; v < c.VerticalFrequency; ++v)
                    for (uint32_t h = 0; h < c.HorizontalFrequency; ++h) {
                        c.DecodeSequential(s, v, col * c.HorizontalFrequency + h);
                        ++BandBlocksDecoded;
                    }
            }
        }
        ConvertBand(band);
        ++BandIndex;
        BandBlocksDecoded = 0;
    }
    if (progress) CallProgressFunction(description, 100);
}

// Bands cover McuHeight picture rows when interleaved, or 8 * VerticalUpsample rows when
// noninterleaved; the last band is clipped to the image height.
void TJpegDecoder::ConvertBand(uint32_t band) {
    const int32_t rows = ScanIsInterleaved() ? McuHeight : 8 * ScanComponents[0]->VerticalUpsample;
    const int64_t y0 = int64_t{band} * rows;
    const int32_t height = Image->GetHeight();
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(y0 + rows, height));
    if (y0 >= y1) return;
    ConvertRows(static_cast<int32_t>(y0), y1);
}

// Sets to 0 the blocks of the current band from the decoded-th on, in decoding order.
void TJpegDecoder::ClearBandBlocksFrom(uint32_t decoded) {
    uint32_t n = 0;
    auto clear = [&n, decoded](TJpegDecoderComponent& c, uint32_t row, uint32_t col) {
        if (n++ >= decoded) {
            uint8_t* samples = c.BlockSamples(row, col);
            for (int k = 0; k < 8; ++k) std::memset(samples + k * c.RowStride(), 0, 8);
        }
    };
    if (!ScanIsInterleaved()) {
        TJpegDecoderComponent& c = *ScanComponents[0];
        for (uint32_t col = 0; col < c.NoninterleavedCols; ++col) clear(c, 0, col);
        return;
    }
    for (uint32_t col = 0; col < McuCols; ++col)
        for (uint32_t i = 0; i < ScanComponentCount; ++i) {
            TJpegDecoderComponent& c = *ScanComponents[i];
            for (uint32_t v = 0; v < c.VerticalFrequency; ++v)
                for (uint32_t h = 0; h < c.HorizontalFrequency; ++h) clear(c, v, col * c.HorizontalFrequency + h);
        }
}

// After an error inside a banded scan: the band being decoded shows its decoded
// blocks, every later band the conversion of samples of 0, as the whole
// components would.
void TJpegDecoder::FinishBands() {
    // Nothing to do once every band has been converted.
    if (BandIndex >= BandCount) return;
    ClearBandBlocksFrom(BandBlocksDecoded);
    BandBlocksDecoded = 0;
    const bool interleaved = ScanIsInterleaved();
    for (uint32_t band = BandIndex; band < BandCount; ++band) {
        for (uint32_t i = 0; i < ScanComponentCount; ++i)
            ScanComponents[i]->SampleRowOrigin = band * 8u * (interleaved ? ScanComponents[i]->VerticalFrequency : 1u);
        ConvertBand(band);
        // The store is shared by all bands, so after the interrupted band has been shown it is
        // cleared wholly and every later band converts zero samples.
        if (band == BandIndex) ClearBandBlocksFrom(0);
    }
    BandIndex = BandCount;
}

void TJpegDecoder::ReadSequentialScanData() {
    TJpegInputStream& s = *Input;
    auto decode = [&s](TJpegDecoderComponent& c, uint32_t row, uint32_t col) { c.DecodeSequential(s, row, col); };
    // Whole-component path: every block of the scan goes into the full sample stores, which are
    // converted at the end by UpdateImage.
    if (ScanIsInterleaved())
        ReadInterleaved("Sequential Interleaved Scan", decode);
    else
        ReadNoninterleaved(*ScanComponents[0], "Sequential Noninterleaved Scan", decode);
}

void TJpegDecoder::ReadProgressiveScanData(jpegdecoder::COEFFICIENTINDEX ss, jpegdecoder::COEFFICIENTINDEX se,
                                           jpegdecoder::SUCCESSIVEAPPROXIMATION ah, jpegdecoder::SUCCESSIVEAPPROXIMATION al) {
    TJpegInputStream& s = *Input;
    // DC scans may be interleaved; AC scans are always read for the first scan component alone.
    if (ss == 0) {
        if (se != 0) Bad("Progressive scan contains DC and AC data");
        const char* text = ah == 0 ? "Interleaved Progressive DC Scan" : "Progressive DC Scan";
        auto first = [&s, al](TJpegDecoderComponent& c, uint32_t row, uint32_t col) { c.DecodeDcFirst(s, row, col, al); };
        auto refine = [&s, al](TJpegDecoderComponent& c, uint32_t row, uint32_t col) { c.DecodeDcRefine(s, row, col, al); };
        if (ScanIsInterleaved()) {
            if (ah == 0)
                ReadInterleaved(text, first);
            else
                ReadInterleaved(text, refine);
        } else {
            if (ah == 0)
                ReadNoninterleaved(*ScanComponents[0], text, first);
            else
                ReadNoninterleaved(*ScanComponents[0], text, refine);
        }
        return;
    }
    // Spectral limits outside the block would index past it.
    if (se > 63 || ss > se) Bad("Error in progressive scan");
    if (ah == 0)
        ReadNoninterleaved(*ScanComponents[0], "Progressive AC Scan",
                           [&s, ss, se, al](TJpegDecoderComponent& c, uint32_t row, uint32_t col) {
                               c.DecodeAcFirst(s, row, col, ss, se, al);
                           });
    else
        ReadNoninterleaved(*ScanComponents[0], "Progressive AC Scan",
                           [&s, ss, se, al](TJpegDecoderComponent& c, uint32_t row, uint32_t col) {
                               c.DecodeAcRefine(s, row, col, ss, se, al);
                           });
}

// ---------------------------------------------------------------------------
// Reconstruction

void TJpegDecoder::UpdateImage() {
    if (!Image) throw EJpegError("Not reading an image");
    // Before any scan there are no samples to show.
    if (CurrentPass == 0) return;
    if (Banded) {
        // A banded scan has converted its finished bands already; only the unfinished ones remain.
        FinishBands();
        return;
    }
    const int32_t height = Image->GetHeight();
    if (!Progressive) {
        ConvertRows(0, height);
        return;
    }
    // A progressive frame keeps its coefficients; the samples are made and
    // converted an MCU row at a time.
    for (uint32_t band = 0; band < McuRows; ++band) {
        for (uint32_t i = 0; i < ComponentCount; ++i) {
            TJpegDecoderComponent* c = Components[ComponentIds[i]].get();
            if (c) c->ProgressiveInverseDct(band, static_cast<uint32_t>(height));
        }
        const int64_t y0 = int64_t{band} * McuHeight;
        if (y0 >= height) break;
        ConvertRows(static_cast<int32_t>(y0), static_cast<int32_t>(std::min<int64_t>(y0 + McuHeight, height)));
    }
}

void TJpegDecoder::ConvertRows(int32_t y0, int32_t y1) {
    // Any other count was refused by ReadStartOfFrame; the test keeps the switch below from
    // running on other values.
    if (ComponentCount != 1 && ComponentCount != 3 && ComponentCount != 4) return;
    // A component without samples (a file that ends before its scan) leaves the rows as they
    // are: they do not count as shown, so that the read clears them in a reused store.
    for (uint32_t i = 0; i < ComponentCount; ++i) {
        const TJpegDecoderComponent* c = Components[ComponentIds[i]].get();
        if (!c || !c->HasSamples()) return;
    }
    auto comp = [this](uint32_t i) -> TJpegDecoderComponent& { return *Components[ComponentIds[i]]; };
    switch (ComponentCount) {
        case 1: ConvertGrayscale(comp(0), y0, y1); break;
        case 3: ConvertYCbCr(comp(0), comp(1), comp(2), y0, y1); break;
        default: ConvertFourComponents(comp(0), comp(1), comp(2), comp(3), y0, y1); break;
    }
    // Rows are converted in order from the top.
    if (y0 <= RowsShown) RowsShown = std::max(RowsShown, y1);
}

namespace {

// Upsampling by replication, one output row at a time: the sample of pixel
// (x, y) of a component is its sample (x / h, y / v).
class TRowGatherer {
public:
    // The replication buffer is only needed, and only sized, when the component is widened; it
    // then holds BlocksPerRow * 8 * HorizontalUpsample bytes.
    TRowGatherer(const TJpegDecoderComponent& c, int32_t width)
        : FComponent(c), FRow(c.HorizontalUpsample > 1 ? static_cast<size_t>(c.BlocksPerRow) * 8 * c.HorizontalUpsample : 0) {
        (void)width;
    }
    // The component's samples along output row y (at least the picture's
    // width), or with native = true its own samples of that row, unreplicated.
    const uint8_t* Row(int32_t y, bool native = false) {
        // Consecutive picture rows that share a sample row reuse the last result. The cache
        // ignores native, so each gatherer is called with one setting throughout, as ConvertYCbCr
        // does.
        uint32_t sy = static_cast<uint32_t>(y / FComponent.VerticalUpsample);
        if (sy == FLast) return FLastRow;
        FLast = sy;
        // Picture rows are absolute, while the store may hold only the current band, which starts
        // at SampleRowOrigin.
        sy -= FComponent.SampleRowOrigin;
        const uint8_t* src = FComponent.Samples + static_cast<size_t>(sy) * FComponent.RowStride();
        const int32_t h = native ? 1 : FComponent.HorizontalUpsample;
        if (h == 1) return FLastRow = src;
        uint8_t* out = FRow.data();
        const size_t n = FComponent.RowStride();
        if (h == 2) {
            // Example: source samples a, b become a, a, b, b.
            for (size_t k = 0; k < n; ++k, out += 2) out[0] = out[1] = src[k];
        } else {
            for (size_t k = 0; k < n; ++k)
                for (int32_t r = 0; r < h; ++r) *out++ = src[k];
        }
        return FLastRow = FRow.data();
    }

private:
    const TJpegDecoderComponent& FComponent;
    std::vector<uint8_t> FRow;
    uint32_t FLast = UINT32_MAX;
    const uint8_t* FLastRow = nullptr;
};

}  // namespace

// Each output row is the component's row widened to the picture width and turned into 24-bit
// pixels by the 8-bit index row kernel.
void TJpegDecoder::ConvertGrayscale(TJpegDecoderComponent& c, int32_t y0, int32_t y1) {
    int32_t width = Image->GetWidth();
    const TRowKernel grey = SelectRowKernel(TRowLayout::Index8, 24);
    TRowGatherer g(c, width);
    for (int32_t y = y0; y < y1; ++y) grey(g.Row(y), Image->GetScanLine(y), static_cast<uint32_t>(width), 1);
}

void TJpegDecoder::ConvertYCbCr(TJpegDecoderComponent& c1, TJpegDecoderComponent& c2, TJpegDecoderComponent& c3, int32_t y0,
                                int32_t y1) {
    int32_t width = Image->GetWidth();
    TRowGatherer g1(c1, width), g2(c2, width), g3(c3, width);
    // Chroma at half the horizontal resolution of luma (4:2:0, 4:2:2): each
    // chroma pair is looked up once per two pixels.
    bool half = c1.HorizontalUpsample == 1 && c2.HorizontalUpsample == 2 && c3.HorizontalUpsample == 2;
    // Chroma halved vertically as well (4:2:0): two luma rows share a chroma row.
    const bool pairs = half && c1.VerticalUpsample == 1 && c2.VerticalUpsample == 2 && c3.VerticalUpsample == 2;
    for (int32_t y = y0; y < y1; ++y) {
        // Pairs start on even rows only and need the next row in range. Example: rows 0..5 convert
        // as the pairs 0-1 and 2-3, and row 4 alone through the half path.
        if (pairs && (y & 1) == 0 && y + 1 < y1) {
            const uint8_t* luma0 = g1.Row(y);
            const uint8_t* luma1 = g1.Row(y + 1);
            // Both rows of a pair have the same chroma row, since y / 2 is the same for y and y +
            // 1; native rows keep chroma at half width for the half kernels.
            jpegcolor::ConvertYCbCrRowPairHalf(luma0, luma1, g2.Row(y, true), g3.Row(y, true), Image->GetScanLine(y),
                                               Image->GetScanLine(y + 1), width);
            ++y;
            continue;
        }
        if (half)
            jpegcolor::ConvertYCbCrRowHalf(g1.Row(y), g2.Row(y, true), g3.Row(y, true), Image->GetScanLine(y), width);
        else
            jpegcolor::ConvertYCbCrRow(g1.Row(y), g2.Row(y), g3.Row(y), Image->GetScanLine(y), width);
    }
}

// Each output byte is a component less the inverse of the fourth component, clamped, and the bytes
// are stored blue, green, red like the YCbCr rows. Example: s1 = 200 with s4 = 155 gives k = 100
// and a red byte of 100.
void TJpegDecoder::ConvertFourComponents(TJpegDecoderComponent& c1, TJpegDecoderComponent& c2, TJpegDecoderComponent& c3,
                                         TJpegDecoderComponent& c4, int32_t y0, int32_t y1) {
    int32_t width = Image->GetWidth();
    TRowGatherer g1(c1, width), g2(c2, width), g3(c3, width), g4(c4, width);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *s1 = g1.Row(y), *s2 = g2.Row(y), *s3 = g3.Row(y), *s4 = g4.Row(y);
        uint8_t* out = Image->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x, out += 3) {
            int32_t k = 255 - s4[x];
            out[2] = ClampSample(s1[x] - k);
            out[1] = ClampSample(s2[x] - k);
            out[0] = ClampSample(s3[x] - k);
        }
    }
}

}  // namespace lx
