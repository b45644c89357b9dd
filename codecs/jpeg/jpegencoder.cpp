/*
 * Encodes a 24-bit bitmap as a sequential or progressive JPEG stream. WriteImage checks the
 * settings and writes the leading segments. It then fills per-component sample planes (RgbConvert
 * followed by SampleComponent, or GrayscaleConvert for grayscale) and runs ForwardDct into the
 * quantized blocks of each component. Each scan is made by walking those blocks twice through
 * BlockLoop: first with the Gather symbol functions to count Huffman frequencies, then, after the
 * tables and the scan header are written, with the Print functions that emit bits.
 * TJpegEncoderComponent carries state from block to block within a scan: the DC predictor and the
 * pending end-of-band run with its starting block and position.
 */
#include "codecs/jpeg/jpegencoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/filesave.h"
#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpegtypes.h"

#if defined(__x86_64__) && defined(__GNUC__)
// With this defined, the block bit masks use SSE2 zero tests and the colour conversion may take
// the AVX2 row path; otherwise only the portable loops are compiled.
#define LX_ENCODER_X86 1
#include <immintrin.h>
#endif

namespace lx {

using jpegencoder::EJpegError;

namespace {

// Written as the COM segment text whenever Comment is empty.
const char* const DefaultComment = "Created using the Talvane JPEG library";

// ITU T.81 Tables K.1 and K.2, natural order.
const uint16_t LuminanceK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint16_t ChrominanceK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The levels other than 3 are given by their first row and largest value:
// T[u][v] = row[u + v] up to the anti-diagonal, and beyond it a geometric
// rise from row[7] to the largest value at (7, 7).
struct TQualityLevel {
    // Entries with u + v = d up to 7 take Row[d], so Row[0] is the DC quantizer.
    uint16_t Row[8];
    // The quantizer reached at (7, 7), where u + v = 14 ends the geometric rise.
    uint16_t Largest;
};
// Indexed by quality level 0..9; SetQuality clamps the level before LevelTable reads it, and level
// 3 is served from the K.1/K.2 tables instead.
const TQualityLevel Levels[10] = {
    {{8, 72, 72, 72, 78, 89, 106, 129}, 255}, {{8, 36, 36, 36, 39, 45, 53, 65}, 255},
    {{13, 13, 15, 25, 40, 68, 114, 201}, 255}, {{16, 11, 10, 16, 24, 40, 51, 61}, 121},
    {{8, 8, 8, 12, 19, 32, 50, 83}, 255},       {{8, 10, 10, 10, 11, 13, 15, 18}, 91},
    {{10, 10, 10, 10, 10, 11, 15, 20}, 143},    {{8, 7, 7, 7, 8, 9, 11, 13}, 65},
    {{4, 4, 4, 4, 4, 5, 6, 7}, 36},             {{1, 1, 1, 1, 1, 1, 1, 1}, 1}};

// Produces a 64-entry table in natural order. Example for level 0 at u = 4, v = 5: d = 9, so the
// value is 129 * (255 / 129)^(2/7) ≈ 129 * 1.215 ≈ 157. At d = 14 the exponent is 1 and the value
// is Largest. Results are clamped to 1..255, so every entry fits an 8-bit DQT entry and none is
// zero.
void LevelTable(int32_t level, bool chrominance, uint16_t out[64]) {
    if (level == 3) {
        std::memcpy(out, chrominance ? ChrominanceK2 : LuminanceK1, 64 * sizeof(uint16_t));
        return;
    }
    const TQualityLevel& l = Levels[level];
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            int d = u + v;
            long value = d <= 7 ? l.Row[d]
                                : std::lrint(l.Row[7] * std::pow(static_cast<double>(l.Largest) / l.Row[7], (d - 7) / 7.0));
            out[8 * u + v] = static_cast<uint16_t>(value < 1 ? 1 : value > 255 ? 255 : value);
        }
}

// Bit length of v, which is the JPEG magnitude category: 0 gives 0, 1 gives 1, 255 gives 8 and 256
// gives 9. The v == 0 test is needed because __builtin_clz(0) is undefined.
inline int32_t NumBits(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// The non-zero coefficients of a block (positions 1..63) as bits in zig-zag order.
#ifdef LX_ENCODER_X86
// Zero tests on whole rows give a mask in natural order; eight table lookups,
// one per row, move its bits to their zig-zag places.
struct TZigZagBits {
    // Row[r][v] holds the zig-zag bits of those columns of natural row r whose bits are set in v;
    // the whole table is 8 * 256 * 8 bytes.
    uint64_t Row[8][256];
};
const TZigZagBits& ZigZagBits() {
    // Built on the first call only; initialising a function-local static runs once even with
    // concurrent callers.
    static const TZigZagBits* table = [] {
        auto* t = new TZigZagBits;
        for (int r = 0; r < 8; ++r)
            for (int v = 0; v < 256; ++v) {
                uint64_t bits = 0;
                for (int c = 0; c < 8; ++c)
                    if (v & (1 << c)) bits |= uint64_t{1} << InverseZigZag[8 * r + c];
                t->Row[r][v] = bits;
            }
        return t;
    }();
    return *table;
}

// Returns bit k set when zig-zag coefficient k (1..63) is non-zero, matching the portable form bit
// for bit.
inline uint64_t NonzeroZigZag(const int16_t* b, const TZigZagBits& t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* rows = reinterpret_cast<const __m128i*>(b);
    uint64_t zeros = 0;
    for (int k = 0; k < 4; ++k) {
        // cmpeq gives 0xFFFF for each zero coefficient; the signed pack saturates these to 0xFF
        // bytes, so movemask yields one bit per coefficient, 16 coefficients (two rows) per
        // iteration.
        __m128i pair = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(rows + 2 * k), zero),
                                       _mm_cmpeq_epi16(_mm_loadu_si128(rows + 2 * k + 1), zero));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(pair))) << (16 * k);
    }
    // Natural-order mask of non-zero coefficients, with bit 8 * row + column.
    const uint64_t natural = ~zeros;
    uint64_t bits = 0;
    for (int r = 0; r < 8; ++r) bits |= t.Row[r][(natural >> (8 * r)) & 0xFF];
    // Bit 0 is the DC coefficient, which the sequential coder encodes separately as a difference.
    return bits & ~uint64_t{1};
}

// The coefficients of a block whose magnitude is at least threshold (1..16384),
// as bits in zig-zag order (position 0 included).
inline uint64_t AtLeastZigZag(const int16_t* b, const TZigZagBits& t, int32_t threshold) {
    // a > threshold - 1 means a >= threshold, and a < 1 - threshold means a <= -threshold. For
    // threshold 2: above = 1 and below = -1, so 2 and -2 are flagged but 1 and -1 are not.
    const __m128i above = _mm_set1_epi16(static_cast<int16_t>(threshold - 1));
    const __m128i below = _mm_set1_epi16(static_cast<int16_t>(1 - threshold));
    const __m128i* rows = reinterpret_cast<const __m128i*>(b);
    uint64_t natural = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(rows + 2 * k), c = _mm_loadu_si128(rows + 2 * k + 1);
        const __m128i pair = _mm_packs_epi16(_mm_or_si128(_mm_cmpgt_epi16(a, above), _mm_cmplt_epi16(a, below)),
                                             _mm_or_si128(_mm_cmpgt_epi16(c, above), _mm_cmplt_epi16(c, below)));
        natural |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(pair))) << (16 * k);
    }
    uint64_t bits = 0;
    for (int r = 0; r < 8; ++r) bits |= t.Row[r][(natural >> (8 * r)) & 0xFF];
    return bits;
}
#else
struct TZigZagBits {};
const TZigZagBits& ZigZagBits() {
    static const TZigZagBits table;
    return table;
}
inline uint64_t NonzeroZigZag(const int16_t* b, const TZigZagBits&) {
    uint64_t nonzero = 0;
    // Same result as the vector form: bit k is set for a non-zero zig-zag coefficient k, starting
    // from 1 so that DC is excluded.
    for (int k = 1; k < 64; ++k) nonzero |= static_cast<uint64_t>(b[ZigZag[k]] != 0) << k;
    return nonzero;
}
inline uint64_t AtLeastZigZag(const int16_t* b, const TZigZagBits&, int32_t threshold) {
    uint64_t bits = 0;
    // Unlike NonzeroZigZag this includes position 0, as the vector form does.
    for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(std::abs(static_cast<int32_t>(b[ZigZag[k]])) >= threshold) << k;
    return bits;
}
#endif

// Zig-zag positions from..to (0 <= from, to <= 63) as bits.
inline uint64_t PositionBits(int32_t from, int32_t to) {
    // Example: from = 1, to = 5 gives (64 - 1) & ~1 = 0x3E, bits 1..5. For to = 63, 2 << 63 wraps
    // to 0 in uint64_t and minus 1 gives all ones, so the top position still works.
    return ((uint64_t{2} << to) - 1) & ~((uint64_t{1} << from) - 1);
}

// Calls body with the symbol functions as callables: the gathering and the
// output functions called directly (so that they fold into the block coder),
// any other through its pointer.
template <typename Body>
inline void WithSymbolFunctions(TJpegEncoderComponent& c, DCOUTPUTFUNCTION dc, ACOUTPUTFUNCTION ac, Body body) {
    // Comparing against the known member pointers lets the common pairs become direct calls that
    // the compiler can inline into the block coder's loop.
    if (dc == &TJpegEncoderComponent::GatherDcData && ac == &TJpegEncoderComponent::GatherAcData)
        body([&c](int32_t v, int32_t b) { c.GatherDcData(v, b); }, [&c](int32_t h, int32_t v, int32_t n) { c.GatherAcData(h, v, n); });
    else if (dc == &TJpegEncoderComponent::PrintDcData && ac == &TJpegEncoderComponent::PrintAcData)
        body([&c](int32_t v, int32_t b) { c.PrintDcData(v, b); }, [&c](int32_t h, int32_t v, int32_t n) { c.PrintAcData(h, v, n); });
    else
        body([&c, dc](int32_t v, int32_t b) { (c.*dc)(v, b); }, [&c, ac](int32_t h, int32_t v, int32_t n) { (c.*ac)(h, v, n); });
}

template <typename Body>
inline void WithAcFunction(TJpegEncoderComponent& c, ACOUTPUTFUNCTION ac, Body body) {
    // The same selection for the AC-only coders of progressive scans.
    if (ac == &TJpegEncoderComponent::GatherAcData)
        body([&c](int32_t h, int32_t v, int32_t n) { c.GatherAcData(h, v, n); });
    else if (ac == &TJpegEncoderComponent::PrintAcData)
        body([&c](int32_t h, int32_t v, int32_t n) { c.PrintAcData(h, v, n); });
    else
        body([&c, ac](int32_t h, int32_t v, int32_t n) { (c.*ac)(h, v, n); });
}

// Magnitude of a coefficient after the point transform.
inline int32_t Magnitude(int16_t v, int32_t al) { return std::abs(static_cast<int32_t>(v)) >> al; }

}  // namespace

// ---------------------------------------------------------------------------
// Symbol functions: the gathering pass counts, the output pass writes.

void TJpegEncoderComponent::GatherDcData(int32_t category, int32_t bits) { DcTable->IncrementFrequency(category); }

// A negative symbol stands for raw correction bits that have no Huffman code, so it is not
// counted.
void TJpegEncoderComponent::GatherAcData(int32_t symbol, int32_t bits, int32_t size) {
    if (symbol >= 0) AcTable->IncrementFrequency(symbol);
}

// Example: a difference of -5 is category 3 with bits = -6, and the low 3 bits of -6 are 010,
// JPEG's code for -5. The Huffman code is shifted left by the category so that both parts go out
// in one OutputBits call.
void TJpegEncoderComponent::PrintDcData(int32_t category, int32_t bits) {
    uint16_t code;
    uint8_t length;
    DcTable->Encode(category, code, length);
    // The code and the category's low bits of the difference in one write.
    OutputStream->OutputBits(uint32_t{code} << category | (static_cast<uint32_t>(bits) & ((1u << category) - 1)), length + category);
}

void TJpegEncoderComponent::PrintAcData(int32_t symbol, int32_t bits, int32_t size) {
    // For size 0 the mask is 0, so ZRL and EOB symbols carry no extra bits. For an EOB run of 5
    // sent as symbol 0x20 with size 2, extra is 5 & 3 = 01, and the leading 1 is implied by the
    // symbol.
    const uint32_t extra = static_cast<uint32_t>(bits) & ((1u << size) - 1);
    if (symbol < 0) {
        OutputStream->OutputBits(extra, size);  // raw bits only
        return;
    }
    uint16_t code;
    uint8_t length;
    AcTable->Encode(symbol, code, length);
    OutputStream->OutputBits(uint32_t{code} << size | extra, length + size);
}

// ---------------------------------------------------------------------------
// Block coders

void TJpegEncoderComponent::EncodeSequential(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction, ACOUTPUTFUNCTION acfunction,
                                             int32_t, int32_t, int32_t) {
    // Codes one whole block: the DC difference from the component's predictor, then (run, size)
    // symbols for the non-zero AC coefficients in zig-zag order.
    const int16_t* b = Block(row, col);
    const TZigZagBits& zigZagBits = ZigZagBits();
    WithSymbolFunctions(*this, dcfunction, acfunction, [&](auto dc, auto ac) {
        int32_t v = b[0];
        int32_t d = v - LastDcValue;
        LastDcValue = v;
        // For a negative d, d - 1 has the one's complement of |d| in its low bits. Example: d = -3
        // gives category 2 and bits -4, whose low 2 bits are 00.
        dc(NumBits(static_cast<uint32_t>(std::abs(d))), d >= 0 ? d : d - 1);
        // The non-zero AC positions as bits, walked without a branch per zero.
        uint64_t nonzero = NonzeroZigZag(b, zigZagBits);
        int32_t last = 0;
        while (nonzero) {
            int32_t k = __builtin_ctzll(nonzero);
            nonzero &= nonzero - 1;
            // Count of zeros between the previous non-zero coefficient and k. Example: last = 2, k
            // = 20 gives run 17, which is sent as one ZRL (16 zeros) and then symbol 0x1s.
            int32_t run = k - last - 1;
            last = k;
            for (; run > 15; run -= 16) ac(0xF0, 0, 0);
            int32_t x = b[ZigZag[k]];
            int32_t s = NumBits(static_cast<uint32_t>(std::abs(x)));
            ac(run * 16 + s, x > 0 ? x : x - 1, s);
        }
        // EOB is sent only when zeros follow the last non-zero coefficient; a block ending at
        // position 63 needs none.
        if (last < 63) ac(0x00, 0, 0);
    });
}

void TJpegEncoderComponent::EncodeDcFirst(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction, ACOUTPUTFUNCTION acfunction,
                                          int32_t, int32_t, int32_t al) {
    WithSymbolFunctions(*this, dcfunction, acfunction, [&](auto dc, auto) {
        // The point transform divides by 2^al; the shift floors negative values, e.g. -5 >> 1 =
        // -3, and the predictor then works on these shifted values.
        int32_t v = Block(row, col)[0] >> al;
        int32_t d = v - LastDcValue;
        LastDcValue = v;
        dc(NumBits(static_cast<uint32_t>(std::abs(d))), d >= 0 ? d : d - 1);
    });
}

void TJpegEncoderComponent::EncodeDcRefine(uint32_t row, uint32_t col, DCOUTPUTFUNCTION, ACOUTPUTFUNCTION, int32_t, int32_t,
                                           int32_t al) {
    // A DC refinement scan sends bit al of each DC value once per block, with no Huffman coding.
    OutputStream->OutputBits(static_cast<uint32_t>(Block(row, col)[0] >> al) & 1u, 1);
}

// The EOBn symbol is r * 16 with r = NumBits(EobRun) - 1, and the low r bits of the run follow.
// EobRun is flushed at 0x7FFF, so r is at most 14.
void TJpegEncoderComponent::PrintEobRun(ACOUTPUTFUNCTION acfunction) {
    if (EobRun == 0) return;
    int32_t r = NumBits(EobRun) - 1;
    (this->*acfunction)(r * 16, static_cast<int32_t>(EobRun), r);
    EobRun = 0;
}

// After the run's symbol, the correction bits of every block in the run are sent. The walk starts
// at the recorded first block and steps through the non-interleaved grid, wrapping the column at
// NoninterleavedColumns.
void TJpegEncoderComponent::PrintRefineEobRun(ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se, int32_t al) {
    if (EobRun == 0) return;
    int32_t r = NumBits(EobRun) - 1;
    (this->*acfunction)(r * 16, static_cast<int32_t>(EobRun), r);
    // The correction bits of the run's blocks, the first one's from where its
    // zeros began.
    const TZigZagBits& zigZagBits = ZigZagBits();
    WithAcFunction(*this, acfunction, [&](auto ac) {
        uint32_t row = EobStartRow, col = EobStartColumn;
        for (uint32_t i = 0; i < EobRun; ++i) {
            const int16_t* b = Block(row, col);
            // A magnitude of at least 2 << al means the coefficient was already non-zero in an
            // earlier scan. The first block starts at the position where its trailing zeros began;
            // the other blocks in the run cover the whole band from ss.
            uint64_t known = AtLeastZigZag(b, zigZagBits, 2 << al) & PositionBits(i == 0 ? static_cast<int32_t>(EobStartPosition) : ss, se);
            // The correction bit is bit al of the untransformed magnitude, i.e. bit 0 after the
            // point transform.
            for (; known; known &= known - 1) ac(-1, Magnitude(b[ZigZag[__builtin_ctzll(known)]], al) & 1, 1);
            if (++col == NoninterleavedColumns) {
                col = 0;
                ++row;
            }
        }
    });
    // Empties the run; the start fields are recorded again by EncodeAcRefine when the next run
    // begins.
    ResetEobRun();
}

void TJpegEncoderComponent::EncodeAcFirst(uint32_t row, uint32_t col, ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se,
                                          int32_t al) {
    // Rejects a position outside the component's block array before it is read.
    if (static_cast<size_t>(row) * BlockColumns + col >= BlockCount()) throw EJpegError("INTERNAL ERROR - Bad Array Bound");
    const int16_t* b = Block(row, col);
    // The positions of the band that are non-zero after the point transform.
    uint64_t nonzero = AtLeastZigZag(b, ZigZagBits(), 1 << al) & PositionBits(ss, se);
    if (nonzero != 0) {
        // A pending end-of-band run must be sent before any symbol of this block.
        PrintEobRun(acfunction);
        // When position se itself is non-zero the band ends without trailing zeros, so the block
        // adds nothing to the run.
        const bool bandEnds = (nonzero >> se & 1) != 0;
        WithAcFunction(*this, acfunction, [&](auto ac) {
            int32_t last = ss - 1;
            while (nonzero) {
                const int32_t k = __builtin_ctzll(nonzero);
                nonzero &= nonzero - 1;
                int32_t run = k - last - 1;
                last = k;
                for (; run > 15; run -= 16) ac(0xF0, 0, 0);
                const int32_t x = b[ZigZag[k]];
                // Example: x = -6 with al = 1 gives a = 3 and s = 2. ~a is -4, whose low 2 bits
                // are 00, the one's complement of 3.
                const int32_t a = Magnitude(static_cast<int16_t>(x), al);
                const int32_t s = NumBits(static_cast<uint32_t>(a));
                // A negative value goes out as its one's complement.
                ac(run * 16 + s, x > 0 ? a : ~a, s);
            }
        });
        // Otherwise the trailing zeros of this block start or extend the end-of-band run, even
        // when the block also sent symbols.
        if (bandEnds) return;
    }
    // Zeros to the end of the band: the block joins the end-of-band run.
    if (++EobRun == 0x7FFF) PrintEobRun(acfunction);
}

// Codes a successive-approximation AC refinement for one block. Each newly non-zero coefficient is
// sent as (zeros skipped) * 16 + 1 with a sign bit, followed by the correction bits of the
// already-known coefficients it passed over. Known coefficients do not count in the run.
void TJpegEncoderComponent::EncodeAcRefine(uint32_t row, uint32_t col, ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se,
                                           int32_t al) {
    const int16_t* b = Block(row, col);
    const TZigZagBits& zigZagBits = ZigZagBits();
    // Magnitudes after the point transform: 0, 1 (new this scan) and at least 2
    // (known from earlier scans, one correction bit each).
    const uint64_t band = PositionBits(ss, se);
    // Transformed magnitude at least 1: non-zero as of this scan.
    const uint64_t nonzero = AtLeastZigZag(b, zigZagBits, 1 << al) & band;
    // Transformed magnitude at least 2: non-zero before this scan.
    const uint64_t known = AtLeastZigZag(b, zigZagBits, 2 << al) & band;
    const uint64_t zeros = band & ~nonzero;
    // The coefficients whose magnitude is exactly 1 after the transform: they become non-zero in
    // this scan.
    uint64_t fresh = nonzero & ~known;
    int32_t runStart = ss;
    if (fresh) {
        // The pending run goes out first, together with its blocks' correction bits.
        PrintRefineEobRun(acfunction, ss, se, al);
        WithAcFunction(*this, acfunction, [&](auto ac) {
            auto corrections = [&](uint64_t bits) {
                for (; bits; bits &= bits - 1) ac(-1, Magnitude(b[ZigZag[__builtin_ctzll(bits)]], al) & 1, 1);
            };
            while (fresh) {
                const int32_t k = __builtin_ctzll(fresh);
                fresh &= fresh - 1;
                // Only positions that are still zero from runStart up to k count toward the run
                // length.
                uint64_t run = zeros & PositionBits(runStart, k);
                int32_t count = __builtin_popcountll(run);
                while (count > 15) {
                    // Sixteen zeros (and the corrections among them) go out as ZRL.
                    uint64_t z = run;
                    // Clearing the 15 lowest set bits leaves the 16th zero as the lowest bit.
                    // Example: zeros at 5..25 with runStart 5 give p = 20. After the ZRL, the
                    // corrections for 5..20 are sent, runStart becomes 21, and 5 zeros remain.
                    for (int i = 0; i < 15; ++i) z &= z - 1;
                    const int32_t p = __builtin_ctzll(z);
                    ac(0xF0, 0, 0);
                    // The zeros a ZRL stands for hold only coefficients known from
                    // earlier scans: a newly non-zero one among them would be lost.
                    if (nonzero & ~known & PositionBits(runStart, p)) throw EJpegError("INTERNAL ERROR - Bad Value");
                    corrections(known & PositionBits(runStart, p));
                    runStart = p + 1;
                    run = z & (z - 1);
                    count -= 16;
                }
                // Sign bit of the new coefficient: 1 for positive, 0 for negative.
                ac(count * 16 + 1, b[ZigZag[k]] > 0 ? 1 : 0, 1);
                // The known coefficients between the run's start and k get their correction bits
                // after the symbol.
                if (k > runStart) corrections(known & PositionBits(runStart, k - 1));
                runStart = k + 1;
            }
        });
    }
    // Positions after the last new coefficient remain, whether zeros or known ones, so the block
    // joins the end-of-band run. The first block of a run records where those positions start, and
    // PrintRefineEobRun begins its correction bits there.
    if (runStart <= se) {
        if (EobRun == 0) {
            EobStartRow = row;
            EobStartColumn = col;
            EobStartPosition = static_cast<uint32_t>(runStart);
        }
        ++EobRun;
        // 0x7FFF is the largest run an EOB14 symbol can carry, so the run is flushed at that
        // point.
        if (EobRun == 0x7FFF) PrintRefineEobRun(acfunction, ss, se, al);
    }
}

namespace {

#ifdef LX_ENCODER_X86
// The forward colour functions in units of 1/10000, as jpegcolor's fast
// functions compute them, on eight pixels: the quotient by 10000 through a
// multiplication (exact for every numerator below 2^23), the clamp by the
// saturating packs. A group with an exact half-way value anywhere goes the
// one-pixel way, which hands those to the extended-precision functions.
__attribute__((target("avx2"))) uint32_t ConvertRgbRowAvx2(const uint8_t* bgr, uint8_t* py, uint8_t* pb, uint8_t* pr,
                                                            uint32_t count) {
    // Per 128-bit half (four pixels): red and green as 16-bit pairs, blue alone.
    const __m256i rgOrder = _mm256_setr_epi8(2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1, 2, -1, 1, -1, 5, -1, 4,
                                             -1, 8, -1, 7, -1, 11, -1, 10, -1);
    // Byte-shuffle control that places each pixel's blue value alone in the low 16 bits of a
    // 32-bit lane; madd then multiplies it by the lone weight.
    const __m256i bOrder = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3, -1, -1,
                                            -1, 6, -1, -1, -1, 9, -1, -1, -1);
    // With 16-bit weights in pairs, madd_epi16 forms 2990 * r + 5870 * g per lane, and yB adds
    // 1140 * b; the three weights sum to 10000.
    const __m256i yRg = _mm256_set1_epi32((5870 << 16) | 2990), yB = _mm256_set1_epi32(1140);
    // Negative weights are stored as their 16-bit two's complement, since madd treats both halves
    // as signed. Cb is -1687 r - 3313 g + 5000 b, and Cr is 5000 r - 4187 g - 813 b.
    const __m256i cbRg = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-3313) << 16) | static_cast<uint16_t>(-1687)));
    const __m256i cbB = _mm256_set1_epi32(5000);
    const __m256i crRg = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-4187) << 16) | 5000u));
    const __m256i crB = _mm256_set1_epi32(static_cast<uint16_t>(-813));
    // Rounding half and the shift that keeps quotients positive; the chroma offset of 128.
    const __m256i yBias = _mm256_set1_epi32(5000 + 2560000), cBias = _mm256_set1_epi32(5000 + 2560000 + 1280000);
    // q = (m * 13743896) >> 37 approximates m / 10000 from above, and 256 is subtracted again
    // afterwards. Example: white gives a Y numerator of 2550000 + 5000 + 2560000 = 5115000, so q =
    // 511 and Y = 255.
    const __m256i magic = _mm256_set1_epi32(13743896), ten4 = _mm256_set1_epi32(10000), shift = _mm256_set1_epi32(256);
    const __m256i zero = _mm256_setzero_si256();
    uint32_t x = 0;
    // Sixteen bytes are loaded at pixel 4 of each group: stay 28 bytes inside the row.
    for (; x + 10 <= count; x += 8) {
        const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
        // The low half holds pixels 0..3 and the high half pixels 4..7, each starting at a 12-byte
        // boundary.
        __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        __m256i rg = _mm256_shuffle_epi8(px, rgOrder), b = _mm256_shuffle_epi8(px, bOrder);
        __m256i m[3] = {_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, yRg), _mm256_madd_epi16(b, yB)), yBias),
                        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, cbRg), _mm256_madd_epi16(b, cbB)), cBias),
                        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, crRg), _mm256_madd_epi16(b, crB)), cBias)};
        __m256i q[3], ties = zero;
        for (int c = 0; c < 3; ++c) {
            // mul_epu32 uses only the even 32-bit lanes. The odd lanes are shifted down,
            // multiplied and shifted back, so each 32-bit lane gets its quotient.
            __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(m[c], magic), 37);
            __m256i odd = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(m[c], 32), magic), 37), 32);
            q[c] = _mm256_or_si256(even, odd);
            // A remainder of zero means the numerator, with its added 5000, was an exact multiple
            // of 10000, i.e. the unrounded value ended in exactly one half.
            ties = _mm256_or_si256(ties, _mm256_cmpeq_epi32(_mm256_sub_epi32(m[c], _mm256_mullo_epi32(q[c], ten4)), zero));
        }
        if (!_mm256_testz_si256(ties, ties)) {
            // Only this group of 8 pixels takes the portable path; the loop then resumes with
            // vectors.
            jpegencoder::ConvertRgbRowPortable(p, py + x, pb + x, pr + x, 8);
            continue;
        }
        uint8_t* out[3] = {py + x, pb + x, pr + x};
        for (int c = 0; c < 3; ++c) {
            __m256i v = _mm256_sub_epi32(q[c], shift);
            // The signed 32-to-16 pack and the unsigned 16-to-8 pack saturate, which clamps each
            // result to 0..255.
            __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[c]), _mm_packus_epi16(w, w));
        }
    }
    // Number of pixels converted; the caller converts the rest from there.
    return x;
}

// Evaluated once during static initialisation.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

namespace jpegencoder {

// Input pixels are stored blue, green, red, 3 bytes each.
void ConvertRgbRowPortable(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x, bgr += 3) {
        const uint8_t b = bgr[0], g = bgr[1], r = bgr[2];
        y[x] = jpegcolor::FastRgbToY(r, g, b);
        cb[x] = jpegcolor::FastRgbToCb(r, g, b);
        cr[x] = jpegcolor::FastRgbToCr(r, g, b);
    }
}

// Converts as many pixels as possible with AVX2, then the rest one by one, so any count is
// handled, including counts below 10.
void ConvertRgbRow(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t count) {
    uint32_t done = 0;
#ifdef LX_ENCODER_X86
    if (kHaveAvx2) done = ConvertRgbRowAvx2(bgr, y, cb, cr, count);
#endif
    ConvertRgbRowPortable(bgr + 3 * static_cast<size_t>(done), y + done, cb + done, cr + done, count - done);
}

}  // namespace jpegencoder

// ---------------------------------------------------------------------------

void TJpegEncoderComponent::FreeBuffers() {
    Blocks.Release();
    Samples.Release();
}

// EobStartRow, EobStartColumn and EobStartPosition are only read after EncodeAcRefine has set them
// for a run that is not empty.
void TJpegEncoderComponent::ResetEobRun() {
    EobRun = 0;
    EobStartRow = BlockRows * BlockColumns;
    EobStartColumn = BlockRows * BlockColumns;
    EobStartPosition = 64;
}

TJpegEncoder::TJpegEncoder() {
    for (auto& t : QuantizationTables) t = std::make_unique<TJpegEncoderQuantizationTable>();
    for (auto& t : AcTables) t = std::make_unique<TJpegHuffmanEncoder>();
    for (auto& t : DcTables) t = std::make_unique<TJpegHuffmanEncoder>();
    for (int i = 1; i <= 4; ++i) Components[i] = std::make_unique<TJpegEncoderComponent>();
    for (COMPONENTID i = 1; i <= 3; ++i) {
        const int t = i == YCOMPONENT ? 0 : 1;
        Components[i]->AttachTables(DcTables[t].get(), AcTables[t].get());
        Components[i]->QuantizationTable = QuantizationTables[ComponentQuantizationTable[i]].get();
    }
    Scans[1].ComponentSet = AllComponents;
    SetQuality(3);
}

TJpegEncoder::~TJpegEncoder() = default;

// Tables 0 and 2 receive the luminance values and 1 and 3 the chrominance values, all in natural
// order; WriteQuantizationTables reorders them to zig-zag.
void TJpegEncoder::SetQuality(QUALITYVALUE level) {
    // Levels outside the tables would index past them: clamp.
    if (level < 0) level = 0;
    if (level > 9) level = 9;
    uint16_t lum[64], chrom[64];
    LevelTable(level, false, lum);
    LevelTable(level, true, chrom);
    for (int i = 0; i < 64; ++i) {
        QuantizationTables[0]->SetValue(i, lum[i]);
        QuantizationTables[2]->SetValue(i, lum[i]);
        QuantizationTables[1]->SetValue(i, chrom[i]);
        QuantizationTables[3]->SetValue(i, chrom[i]);
    }
    Quality = level;
}

// Switching mode clears all 256 scans to empty, full-band settings. Progressive mode gets one DC
// scan for all components, then one scan per component covering 1..63, since SpectralEnd stays 63.
// SuccessiveApproximation is left as it was.
void TJpegEncoder::SetProgressive(bool value) {
    if (value == Progressive) return;
    Progressive = value;
    for (int i = 1; i <= 256; ++i) {
        Scans[i].ComponentSet = 0;
        Scans[i].SpectralEnd = 63;
    }
    if (value) {
        Scans[1].ComponentSet = AllComponents;
        Scans[1].SpectralEnd = 0;
        Scans[2].ComponentSet = ComponentBit(YCOMPONENT);
        Scans[3].ComponentSet = ComponentBit(CBCOMPONENT);
        Scans[4].ComponentSet = ComponentBit(CRCOMPONENT);
    } else {
        Scans[1].ComponentSet = AllComponents;
    }
}

void TJpegEncoder::SetSamplingFrequency(COMPONENTID component, int32_t horizontal, int32_t vertical) {
    // Frequencies are limited to 1..4 in each direction; WriteImage separately rejects 3 mixed
    // with 2 or 4.
    if (component < 1 || component > 3) throw EJpegError("Invalid Component ID");
    if (horizontal < 1 || horizontal > 4) throw EJpegError("Invalid Horizontal Sampling Frequency");
    if (vertical < 1 || vertical > 4) throw EJpegError("Invalid Vertical Sampling Frequency");
    Components[component]->HorizontalFrequency = static_cast<uint8_t>(horizontal);
    Components[component]->VerticalFrequency = static_cast<uint8_t>(vertical);
}

void TJpegEncoder::GetSamplingFrequency(COMPONENTID component, int32_t& horizontal, int32_t& vertical) const {
    if (component < 1 || component > 3) throw EJpegError("Invalid Component ID");
    horizontal = Components[component]->HorizontalFrequency;
    vertical = Components[component]->VerticalFrequency;
}

void TJpegEncoder::SetScanAttributes(SCANID scan, COMPONENTSET components, jpegencoder::COEFFICIENTINDEX spectralEnd,
                                     JPEGSUCCESSIVAPPROXIMATIONVALUE successiveApproximation) {
    // Scan indices run 1..256, the same range ValidateProgressive walks.
    if (scan < 1 || scan > 256) throw EJpegError("Scan Index Out of Range");
    Scans[scan].ComponentSet = components;
    Scans[scan].SpectralEnd = spectralEnd;
    Scans[scan].SuccessiveApproximation = successiveApproximation;
}

void TJpegEncoder::GetScanAttributes(SCANID scan, COMPONENTSET& components, int32_t& spectralEnd,
                                     int32_t& successiveApproximation) const {
    if (scan < 1 || scan > 256) throw EJpegError("Scan Index Out of Range");
    components = Scans[scan].ComponentSet;
    spectralEnd = Scans[scan].SpectralEnd;
    successiveApproximation = Scans[scan].SuccessiveApproximation;
}

void TJpegEncoder::CheckImage(TLxBitmap* image) const {
    if (!image || image->GetPixelFormat() != pf24bit) throw EJpegError("Image must be 24 bits per pixel");
    if (image->GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    // The frame header stores width and height as 16-bit words.
    if (image->GetWidth() > 65535 || image->GetHeight() > 65535) throw EJpegError("Image too large for JPEG");
}

void TJpegEncoder::WriteImageFile(const std::string& fileName, TLxBitmap* image) {
    CheckImage(image);
    SaveFileReplacing(fileName, [&](TStream& out) {
        TJpegOutputFileStream output;
        output.Attach(&out);
        WriteImage(output, image);
        output.Close();
    });
}

void TJpegEncoder::WriteImageStream(TStream& stream, TLxBitmap* image) {
    CheckImage(image);
    // Output always starts at position 0 of the stream and ends there after success or failure.
    stream.SetPosition(0);
    {
        TJpegOutputFileStream output;
        output.Attach(&stream);
        try {
            WriteImage(output, image);
            output.Close();
        } catch (...) {
            try {
                // Pushes out what was buffered, ignoring a second error so that the original
                // exception is the one rethrown.
                output.FlushBuffer();
            } catch (...) {
            }
            // The output object is detached from the stream before the stream is rewound and the
            // exception rethrown.
            output.Stream = nullptr;
            stream.SetPosition(0);
            throw;
        }
    }
    stream.SetPosition(0);
}

void TJpegEncoder::CallProgressFunction(const char* description, uint32_t percent) {
    CallGuardedProgress(this, InProgressCall, CurrentPass, PassCount, description, percent);
}

// ---------------------------------------------------------------------------
// Validation

void TJpegEncoder::ValidateSequential() {
    // Sequential mode allows at most three scans, and each colour component must appear in exactly
    // one. Example: scans {Y}, {}, {Cb, Cr} give ScanCount 3, and WriteImage skips the empty scan
    // 2.
    if (Grayscale) {
        ScanCount = 1;
        return;
    }
    COMPONENTSET all = Scans[1].ComponentSet | Scans[2].ComponentSet | Scans[3].ComponentSet;
    if ((all & AllComponents) != AllComponents) throw EJpegError("Not all components specified in scans");
    for (COMPONENTID c = YCOMPONENT; c <= CRCOMPONENT; ++c) {
        int n = 0;
        for (int s = 1; s <= 3; ++s) n += (Scans[s].ComponentSet & ComponentBit(c)) != 0;
        if (n > 1) throw EJpegError("Component in more than one scan");
    }
    ScanCount = Scans[3].ComponentSet ? 3 : Scans[2].ComponentSet ? 2 : 1;
}

void TJpegEncoder::ValidateProgressive() {
    // last[c] is the highest spectral position covered so far for component c, with -1 meaning no
    // DC scan yet. For grayscale Cb and Cr start at 63, so only Y has to be completed.
    int32_t last[4] = {0, -1, -1, -1};
    if (Grayscale) last[CBCOMPONENT] = last[CRCOMPONENT] = 63;
    static const char* const names[4] = {"", "Y", "Cb", "Cr"};
    static const char* const acNames[4] = {"", "Y", "cb", "Cr"};
    ScanCount = 0;
    // Scans are taken in order until every component reaches 63, so any later configured scans are
    // ignored.
    while (ScanCount < 256 && !(last[1] == 63 && last[2] == 63 && last[3] == 63)) {
        TScan& scan = Scans[++ScanCount];
        if (scan.ComponentSet == 0) throw EJpegError("Scan contains no components");
        if (scan.SuccessiveApproximation > 13) throw EJpegError("Successive Approximation too large");
        // Each scan starts at its full point transform; WriteImage lowers ApproximationLow by one
        // per refinement round.
        scan.ApproximationLow = scan.SuccessiveApproximation;
        scan.ApproximationHigh = 0;
        for (COMPONENTID c = YCOMPONENT; c <= CRCOMPONENT; ++c) {
            if (c != YCOMPONENT && Grayscale) break;
            if (!(scan.ComponentSet & ComponentBit(c))) continue;
            if (scan.SpectralEnd == 0) {
                if (last[c] != -1) throw EJpegError(std::string("Duplicate ") + names[c] + " Component Scan");
                scan.SpectralStart = 0;
                last[c] = 0;
            } else {
                if (scan.ComponentSet != ComponentBit(c)) throw EJpegError("Multiple Components in AC Scan");
                if (last[c] == -1)
                    throw EJpegError(std::string("AC Scan specified before DC scan for ") + acNames[c] + " Component");
                if (scan.SpectralEnd <= last[c])
                    throw EJpegError(std::string("Duplicate or overlapping spectral selection for ") + names[c] + " Component");
                // The band start is derived, not configured: it continues right after the previous
                // band. Example: Y scans with SpectralEnd 0, 5 and 63 get the bands 0, 1..5 and
                // 6..63.
                scan.SpectralStart = static_cast<uint8_t>(last[c] + 1);
                last[c] = scan.SpectralEnd;
            }
        }
    }
    for (COMPONENTID c = YCOMPONENT; c <= CRCOMPONENT; ++c) {
        if (c != YCOMPONENT && Grayscale) break;
        if (last[c] != 63) throw EJpegError(std::string(names[c]) + " Component not completely defined by scans");
    }
}

// Only interleaved scans are limited. Example: Y at 2x2 with Cb and Cr at 1x1 gives 4 + 1 + 1 = 6
// blocks per MCU.
void TJpegEncoder::ValidateMcuSize() {
    for (uint32_t s = 1; s <= ScanCount; ++s) {
        uint32_t units = 0, count = 0;
        for (COMPONENTID c = YCOMPONENT; c <= CRCOMPONENT; ++c)
            if (Scans[s].ComponentSet & ComponentBit(c)) {
                ++count;
                units += uint32_t{Components[c]->HorizontalFrequency} * Components[c]->VerticalFrequency;
            }
        if (count > 1 && units > 10) throw EJpegError("Data units in MCU exceeds 10");
    }
}

// ---------------------------------------------------------------------------
// Conversion, sampling and transform

void TJpegEncoder::RgbConvert(TLxBitmap* image) {
    const uint32_t w = ImageWidth, h = ImageHeight;
    TJpegEncoderComponent* comps[3] = {Components[1].get(), Components[2].get(), Components[3].get()};
    for (TJpegEncoderComponent* c : comps) {
        // All three planes are full resolution and rounded up to whole MCUs. Example: width 100
        // with a maximum horizontal frequency of 2 gives 16-pixel MCUs and 112 columns.
        c->SampleColumns = (w + 8 * MaxHorizontalFrequency - 1) / (8 * MaxHorizontalFrequency) * 8 * MaxHorizontalFrequency;
        c->SampleRows = (h + 8 * MaxVerticalFrequency - 1) / (8 * MaxVerticalFrequency) * 8 * MaxVerticalFrequency;
        c->Samples.Allocate(static_cast<size_t>(c->SampleRows) * c->SampleColumns);
        PrepareForWriting(c->Samples.data(), c->Samples.size());
        // The component's own extent after subsampling, rounded up; in a non-interleaved scan it
        // codes only these blocks. Example: width 100 with H = 1 of 2 gives 50 columns, which is 7
        // block columns.
        uint64_t rows = (uint64_t{h} * c->VerticalFrequency + MaxVerticalFrequency - 1) / MaxVerticalFrequency;
        uint64_t cols = (uint64_t{w} * c->HorizontalFrequency + MaxHorizontalFrequency - 1) / MaxHorizontalFrequency;
        c->NoninterleavedRows = static_cast<uint32_t>((rows + 7) / 8);
        c->NoninterleavedColumns = static_cast<uint32_t>((cols + 7) / 8);
    }
    const uint32_t sc = comps[0]->SampleColumns;
    const bool progress = HasProgress();
    uint32_t acc = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p = image->GetScanLine(static_cast<int32_t>(y));
        uint8_t* py = comps[0]->Samples.data() + static_cast<size_t>(y) * sc;
        uint8_t* pb = comps[1]->Samples.data() + static_cast<size_t>(y) * sc;
        uint8_t* pr = comps[2]->Samples.data() + static_cast<size_t>(y) * sc;
        jpegencoder::ConvertRgbRow(p, py, pb, pr, w);
        // Columns past the image repeat its last pixel, so padded blocks continue the edge.
        for (uint32_t x = w; x < sc; ++x) {
            py[x] = py[w - 1];
            pb[x] = pb[w - 1];
            pr[x] = pr[w - 1];
        }
        if (progress) {
            // acc counts in 1/256 percent. Example: h = 300 adds 85 per row, reaching 25500, or
            // 99; the final call reports 100.
            acc += 25600 / h;
            CallProgressFunction("RGB Convert", acc >> 8);
        }
    }
    // Rows below the image copy the row above them, down to the padded height.
    for (TJpegEncoderComponent* c : comps)
        for (uint32_t y = h; y < c->SampleRows; ++y)
            std::memcpy(c->Samples.data() + static_cast<size_t>(y) * sc, c->Samples.data() + static_cast<size_t>(y - 1) * sc, sc);
    if (progress) CallProgressFunction("RGB Convert", 100);
}

// Grayscale keeps only Y. Each row is converted with the colour path, and the chroma results go to
// a scratch buffer that is overwritten. Samples are transformed into blocks eight rows at a time,
// with no full sample plane.
void TJpegEncoder::GrayscaleConvert(TLxBitmap* image) {
    TJpegEncoderComponent& c = *Components[1];
    const uint32_t w = ImageWidth, h = ImageHeight;
    c.BlockRows = (h + 7) / 8;
    c.BlockColumns = (w + 7) / 8;
    c.NoninterleavedRows = c.BlockRows;
    c.NoninterleavedColumns = c.BlockColumns;
    c.AllocateBlocks();
    const bool progress = HasProgress();
    uint32_t acc = 0;
    // Eight rows of Y at a time, 128 outside the picture.
    const size_t stride = size_t{8} * c.BlockColumns;
    std::vector<uint8_t> strip(8 * stride), chroma(2 * static_cast<size_t>(w));
    for (uint32_t br = 0; br < c.BlockRows; ++br) {
        for (uint32_t y = 0; y < 8; ++y) {
            uint8_t* row = strip.data() + y * stride;
            const uint32_t iy = br * 8 + y;
            if (iy >= h) {
                std::memset(row, 128, stride);
                continue;
            }
            jpegencoder::ConvertRgbRow(image->GetScanLine(static_cast<int32_t>(iy)), row, chroma.data(), chroma.data() + w, w);
            std::memset(row + w, 128, stride - w);
        }
        for (uint32_t bc = 0; bc < c.BlockColumns; ++bc) ForwardDct(strip.data() + size_t{8} * bc, stride, *c.QuantizationTable, c.Block(br, bc));
        if (progress) {
            acc += 25600 / c.BlockRows;
            CallProgressFunction("Grayscale Convert", acc >> 8);
        }
    }
    if (progress) CallProgressFunction("Grayscale Convert", 100);
}

namespace {

// Eight rows of averaged samples: each the sum of the hs x vs samples it
// covers, divided (truncating) by their number.
template <uint32_t HS, uint32_t VS>
void AverageRows(const uint8_t* src, size_t srcStride, uint32_t columns, uint8_t* dst) {
    for (uint32_t y = 0; y < 8; ++y, dst += columns)
        for (uint32_t x = 0; x < columns; ++x) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < VS; ++i)
                for (uint32_t j = 0; j < HS; ++j) sum += src[(y * VS + i) * srcStride + x * HS + j];
            dst[x] = static_cast<uint8_t>(sum / (HS * VS));
        }
}

// Selects the template for the common 2x2, 2x1 and 1x2 factors and loops generically otherwise.
// Example for 2x2: samples 10, 11, 12 and 13 sum to 46, and 46 / 4 gives 11.
void AverageRows(const uint8_t* src, size_t srcStride, uint32_t columns, uint8_t* dst, uint32_t hs, uint32_t vs) {
    if (hs == 2 && vs == 2) return AverageRows<2, 2>(src, srcStride, columns, dst);
    if (hs == 2 && vs == 1) return AverageRows<2, 1>(src, srcStride, columns, dst);
    if (hs == 1 && vs == 2) return AverageRows<1, 2>(src, srcStride, columns, dst);
    for (uint32_t y = 0; y < 8; ++y, dst += columns)
        for (uint32_t x = 0; x < columns; ++x) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < vs; ++i)
                for (uint32_t j = 0; j < hs; ++j) sum += src[(y * vs + i) * srcStride + x * hs + j];
            dst[x] = static_cast<uint8_t>(sum / (hs * vs));
        }
}

}  // namespace

void TJpegEncoder::SampleComponent(TJpegEncoderComponent& c) {
    // Example: SampleRows 112 with a maximum vertical frequency of 2 gives 7 block rows for V = 1
    // and 14 for V = 2.
    c.BlockRows = c.SampleRows * c.VerticalFrequency / (8 * MaxVerticalFrequency);
    c.BlockColumns = c.SampleColumns * c.HorizontalFrequency / (8 * MaxHorizontalFrequency);
    c.AllocateBlocks();
    // Whole-number ratios are guaranteed because WriteImage rejects 3 mixed with 2 or 4, leaving
    // frequency sets that divide the maximum.
    const uint32_t hs = MaxHorizontalFrequency / c.HorizontalFrequency, vs = MaxVerticalFrequency / c.VerticalFrequency;
    const size_t sc = c.SampleColumns;
    const bool full = hs == 1 && vs == 1;
    // A component below the full factors is averaged eight rows at a time.
    std::vector<uint8_t> strip(full ? 0 : size_t{8} * 8 * c.BlockColumns);
    const bool progress = HasProgress();
    uint32_t acc = 0;
    for (uint32_t br = 0; br < c.BlockRows; ++br) {
        // The first of the 8 * vs full-resolution rows that feed block row br.
        const uint8_t* rows = c.Samples.data() + size_t{br} * 8 * vs * sc;
        size_t stride = sc;
        if (!full) {
            AverageRows(rows, sc, 8 * c.BlockColumns, strip.data(), hs, vs);
            rows = strip.data();
            stride = size_t{8} * c.BlockColumns;
        }
        for (uint32_t bc = 0; bc < c.BlockColumns; ++bc) ForwardDct(rows + size_t{8} * bc, stride, *c.QuantizationTable, c.Block(br, bc));
        if (progress) {
            acc += 25600 / c.BlockRows;
            CallProgressFunction("Sampling", acc >> 8);
        }
    }
    if (progress) CallProgressFunction("Sampling", 100);
}

void TJpegEncoder::ConvertComponents(TLxBitmap* image) {
    if (Grayscale) {
        ++CurrentPass;
        GrayscaleConvert(image);
        return;
    }
    ++CurrentPass;
    RgbConvert(image);
    for (int i = 1; i <= 3; ++i) {
        ++CurrentPass;
        // Each component's sample plane is released once its blocks are built, so at most one
        // plane less is held at a time.
        SampleComponent(*Components[i]);
        Components[i]->Samples.Release();
    }
}

// ---------------------------------------------------------------------------
// Segments

void TJpegEncoder::WriteFrameHeader(TJpegOutputStream& out, uint8_t code) {
    // SOF segment: its length is 8 + 3n (17 for colour), with 8-bit precision. Each component has
    // an id (1..n), the byte H << 4 | V and its quantization table number.
    uint32_t n = Grayscale ? 1 : 3;
    out.WriteByte(0xFF);
    out.WriteByte(code);
    out.WriteBigEndianWord(static_cast<uint16_t>(8 + 3 * n));
    out.WriteByte(8);
    out.WriteBigEndianWord(static_cast<uint16_t>(ImageHeight));
    out.WriteBigEndianWord(static_cast<uint16_t>(ImageWidth));
    out.WriteByte(static_cast<uint8_t>(n));
    for (COMPONENTID i = 1; i <= static_cast<COMPONENTID>(n); ++i) {
        out.WriteByte(static_cast<uint8_t>(i));
        out.WriteByte(static_cast<uint8_t>(Components[i]->HorizontalFrequency << 4 | Components[i]->VerticalFrequency));
        out.WriteByte(ComponentQuantizationTable[i]);
    }
}

void TJpegEncoder::WriteQuantizationTables(TJpegOutputStream& out) {
    int n = 0;
    for (auto& t : QuantizationTables) n += t->InUse;
    out.WriteByte(0xFF);
    out.WriteByte(0xDB);
    // Each table takes 65 bytes (a selector byte whose high nibble 0 means 8-bit precision, plus
    // 64 values), and the length counts its own 2 bytes. Example: two tables in use give 132.
    out.WriteBigEndianWord(static_cast<uint16_t>(65 * n + 2));
    for (int t = 0; t < 4; ++t) {
        if (!QuantizationTables[t]->InUse) continue;
        out.WriteByte(static_cast<uint8_t>(t));
        for (int k = 0; k < 64; ++k) out.WriteByte(static_cast<uint8_t>(QuantizationTables[t]->GetValue(ZigZag[k])));
    }
}

// Components are listed in Y, Cb, Cr order regardless of how the set was built, which fixes the
// MCU order in BlockLoop.
void TJpegEncoder::SetScanComponents(COMPONENTSET set) {
    ScanComponentCount = 0;
    for (COMPONENTID c = YCOMPONENT; c <= CRCOMPONENT; ++c)
        if (set & ComponentBit(c)) {
            ScanComponentIds[ScanComponentCount] = c;
            ScanComponents[ScanComponentCount++] = Components[c].get();
        }
}

void TJpegEncoder::WriteHuffmanTables(TJpegOutputStream& out, bool dc, bool ac) {
    bool hasY = false, hasC = false;
    // Y selects table 0 and Cb and Cr table 1, so each scan writes at most four tables.
    for (uint32_t i = 0; i < ScanComponentCount; ++i) (ScanComponentIds[i] == YCOMPONENT ? hasY : hasC) = true;
    struct TEntry {
        uint8_t Id;
        TJpegHuffmanEncoder* Table;
    };
    TEntry entries[4];
    int n = 0;
    // The id byte holds the class in the high nibble (0 DC, 1 AC) and the table number in the low
    // nibble.
    if (hasY && dc) entries[n++] = {0x00, DcTables[0].get()};
    if (hasY && ac) entries[n++] = {0x10, AcTables[0].get()};
    if (hasC && dc) entries[n++] = {0x01, DcTables[1].get()};
    if (hasC && ac) entries[n++] = {0x11, AcTables[1].get()};
    int32_t length = 2;
    for (int i = 0; i < n; ++i) length += entries[i].Table->TableSize();
    out.WriteByte(0xFF);
    out.WriteByte(0xC4);
    out.WriteBigEndianWord(static_cast<uint16_t>(length));
    for (int i = 0; i < n; ++i) {
        out.WriteByte(entries[i].Id);
        entries[i].Table->WriteTable(out);
    }
}

void TJpegEncoder::WriteScanHeader(TJpegOutputStream& out, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al, bool dcRefine) {
    out.WriteByte(0xFF);
    out.WriteByte(0xDA);
    out.WriteBigEndianWord(static_cast<uint16_t>(2 * ScanComponentCount + 6));
    out.WriteByte(static_cast<uint8_t>(ScanComponentCount));
    for (uint32_t i = 0; i < ScanComponentCount; ++i) {
        out.WriteByte(static_cast<uint8_t>(ScanComponentIds[i]));
        // A DC refinement scan uses no Huffman tables, so 0x00 is written for every component
        // there.
        out.WriteByte(dcRefine || ScanComponentIds[i] == YCOMPONENT ? 0x00 : 0x11);
    }
    out.WriteByte(ss);
    out.WriteByte(se);
    out.WriteByte(static_cast<uint8_t>(ah << 4 | al));
}

template <typename F, typename G>
void TJpegEncoder::BlockLoop(bool output, const char* description, F coder, G finish) {
    const bool progress = HasProgress();
    // The gathering pass reports progress from 0 to 50 and the output pass from 50 (12800 / 256)
    // to 100.
    uint32_t acc = output ? 12800 : 0;
    // Each scan starts its DC predictions from zero.
    for (uint32_t i = 0; i < ScanComponentCount; ++i) ScanComponents[i]->ResetDcDifference();
    if (output) Output->EnterBitMode(8);
    // Interleaved scans go MCU by MCU, coding each component's H x V blocks row by row. A
    // single-component scan follows the component's own block grid, which leaves out the MCU
    // padding blocks.
    if (ScanComponentCount > 1) {
        for (uint32_t mr = 0; mr < McuRows; ++mr) {
            for (uint32_t mc = 0; mc < McuColumns; ++mc)
                for (uint32_t i = 0; i < ScanComponentCount; ++i) {
                    TJpegEncoderComponent& c = *ScanComponents[i];
                    for (uint32_t v = 0; v < c.VerticalFrequency; ++v)
                        for (uint32_t h = 0; h < c.HorizontalFrequency; ++h)
                            coder(c, mr * c.VerticalFrequency + v, mc * c.HorizontalFrequency + h);
                }
            if (progress) {
                acc += 25600 / (2 * McuRows);
                CallProgressFunction(description, acc >> 8);
            }
        }
    } else {
        TJpegEncoderComponent& c = *ScanComponents[0];
        for (uint32_t r = 0; r < c.NoninterleavedRows; ++r) {
            for (uint32_t col = 0; col < c.NoninterleavedColumns; ++col) coder(c, r, col);
            if (progress) {
                acc += 25600 / (2 * c.NoninterleavedRows);
                CallProgressFunction(description, acc >> 8);
            }
        }
    }
    // finish runs before leaving bit mode, so a pending end-of-band run is still written inside
    // the scan's entropy data.
    finish();
    if (output) Output->ExitBitMode();
    if (progress) CallProgressFunction(description, output ? 100 : 50);
}

template <COMPONENTPASSFUNCTION Pass, DCOUTPUTFUNCTION Dc, ACOUTPUTFUNCTION Ac>
void TJpegEncoder::ComponentPass(bool output, const char* description, int32_t ss, int32_t se, int32_t al) {
    // Fixing Dc and Ac as template arguments lets WithSymbolFunctions pick the direct, inlinable
    // calls.
    BlockLoop(output, description, [ss, se, al](TJpegEncoderComponent& c, uint32_t row, uint32_t col) {
        (c.*Pass)(row, col, Dc, Ac, ss, se, al);
    });
}

// Two passes over the same blocks: counting symbol frequencies, then emitting bits with tables
// built from those counts. Only the table pairs this scan uses are reset and rebuilt.
void TJpegEncoder::WriteSequentialScan(TJpegOutputStream& out) {
    bool hasY = false, hasC = false;
    for (uint32_t i = 0; i < ScanComponentCount; ++i) (ScanComponentIds[i] == YCOMPONENT ? hasY : hasC) = true;
    if (hasY) {
        DcTables[0]->Reset();
        AcTables[0]->Reset();
    }
    if (hasC) {
        DcTables[1]->Reset();
        AcTables[1]->Reset();
    }
    const char* text = ScanComponentCount > 1 ? "Interleaved Scan" : "Noninterleaved scan";
    ComponentPass<&TJpegEncoderComponent::EncodeSequential, &TJpegEncoderComponent::GatherDcData, &TJpegEncoderComponent::GatherAcData>(
        false, text, 0, 63, 0);
    for (int t = 0; t < 2; ++t) {
        if ((t == 0 && !hasY) || (t == 1 && !hasC)) continue;
        DcTables[t]->BuildTable();
        AcTables[t]->BuildTable();
    }
    WriteHuffmanTables(out, true, true);
    WriteScanHeader(out, 0, 63, 0, 0, false);
    ComponentPass<&TJpegEncoderComponent::EncodeSequential, &TJpegEncoderComponent::PrintDcData, &TJpegEncoderComponent::PrintAcData>(
        true, text, 0, 63, 0);
}

void TJpegEncoder::WriteProgressiveScan(TJpegOutputStream& out, const TScan& scan) {
    const int32_t ss = scan.SpectralStart, se = scan.SpectralEnd;
    const int32_t ah = scan.ApproximationHigh, al = scan.ApproximationLow;
    bool hasY = false, hasC = false;
    for (uint32_t i = 0; i < ScanComponentCount; ++i) (ScanComponentIds[i] == YCOMPONENT ? hasY : hasC) = true;
    const char* text = ScanComponentCount > 1 ? "Interleaved Scan" : "Noninterleaved scan";
    // DC first scans use only DC tables. DC refinement scans send raw bits, so no tables and no
    // gathering pass are needed.
    if (ss == 0) {
        if (ah == 0) {
            if (hasY) DcTables[0]->Reset();
            if (hasC) DcTables[1]->Reset();
            ComponentPass<&TJpegEncoderComponent::EncodeDcFirst, &TJpegEncoderComponent::GatherDcData,
                          &TJpegEncoderComponent::GatherAcData>(false, text, 0, 0, al);
            if (hasY) DcTables[0]->BuildTable();
            if (hasC) DcTables[1]->BuildTable();
            WriteHuffmanTables(out, true, false);
            WriteScanHeader(out, 0, 0, 0, static_cast<uint8_t>(al), false);
            ComponentPass<&TJpegEncoderComponent::EncodeDcFirst, &TJpegEncoderComponent::PrintDcData,
                          &TJpegEncoderComponent::PrintAcData>(true, text, 0, 0, al);
        } else {
            WriteScanHeader(out, 0, 0, static_cast<uint8_t>(ah), static_cast<uint8_t>(al), true);
            ComponentPass<&TJpegEncoderComponent::EncodeDcRefine, &TJpegEncoderComponent::PrintDcData,
                          &TJpegEncoderComponent::PrintAcData>(true, text, 0, 0, al);
        }
        return;
    }
    // AC scans: one component, its own AC table, end-of-band runs across blocks.
    TJpegEncoderComponent& c = *ScanComponents[0];
    // AC scans contain one component, checked by ValidateProgressive, so only that component's AC
    // table is gathered and written.
    TJpegHuffmanEncoder& table = *c.AcTable;
    auto pass = [&](bool output) {
        const ACOUTPUTFUNCTION ac = output ? &TJpegEncoderComponent::PrintAcData : &TJpegEncoderComponent::GatherAcData;
        // Clears the run before each pass, so a run counted while gathering cannot spill into the
        // output pass.
        c.ResetEobRun();
        if (ah == 0)
            BlockLoop(
                output, "AC Progressive Scan",
                [&](TJpegEncoderComponent& k, uint32_t row, uint32_t col) { k.EncodeAcFirst(row, col, ac, ss, se, al); },
                [&] { c.PrintEobRun(ac); });
        else
            BlockLoop(
                output, "AC Progressive Scan",
                [&](TJpegEncoderComponent& k, uint32_t row, uint32_t col) { k.EncodeAcRefine(row, col, ac, ss, se, al); },
                [&] { c.PrintRefineEobRun(ac, ss, se, al); });
    };
    table.Reset();
    pass(false);
    table.BuildTable();
    WriteHuffmanTables(out, false, true);
    WriteScanHeader(out, static_cast<uint8_t>(ss), static_cast<uint8_t>(se), static_cast<uint8_t>(ah), static_cast<uint8_t>(al),
                    false);
    pass(true);
}

// ---------------------------------------------------------------------------

void TJpegEncoder::WriteImage(TJpegOutputStream& output, TLxBitmap* image) {
    CheckImage(image);
    Output = &output;
    for (int i = 1; i <= 4; ++i) Components[i]->OutputStream = &output;
    // Only the tables referenced by the components being coded are marked, scaled and written to
    // DQT.
    for (auto& t : QuantizationTables) t->InUse = false;
    Components[1]->QuantizationTable->InUse = true;
    if (!Grayscale) {
        Components[2]->QuantizationTable->InUse = true;
        Components[3]->QuantizationTable->InUse = true;
    }
    for (auto& t : QuantizationTables)
        if (t->InUse) t->BuildScaledTable();
    ImageHeight = static_cast<uint32_t>(image->GetHeight());
    ImageWidth = static_cast<uint32_t>(image->GetWidth());
    MaxHorizontalFrequency = Components[1]->HorizontalFrequency;
    MaxVerticalFrequency = Components[1]->VerticalFrequency;
    if (!Grayscale) {
        for (int i = 2; i <= 3; ++i) {
            if (Components[i]->HorizontalFrequency > MaxHorizontalFrequency) MaxHorizontalFrequency = Components[i]->HorizontalFrequency;
            if (Components[i]->VerticalFrequency > MaxVerticalFrequency) MaxVerticalFrequency = Components[i]->VerticalFrequency;
        }
    }
    // MCU counts round up, so partial MCUs at the right and bottom edges are coded in full.
    McuRows = (ImageHeight + 8 * MaxVerticalFrequency - 1) / (8 * MaxVerticalFrequency);
    McuColumns = (ImageWidth + 8 * MaxHorizontalFrequency - 1) / (8 * MaxHorizontalFrequency);

    if (!Grayscale) {
        bool h3 = false, h24 = false, v3 = false, v24 = false;
        for (int i = 1; i <= 3; ++i) {
            uint8_t h = Components[i]->HorizontalFrequency, v = Components[i]->VerticalFrequency;
            h3 |= h == 3;
            h24 |= h == 2 || h == 4;
            v3 |= v == 3;
            v24 |= v == 2 || v == 4;
        }
        // Mixing 3 with 2 or 4 in one direction would give a maximum that some frequency does not
        // divide, which SampleComponent needs.
        if (h3 && h24) throw EJpegError("Fractional Horizontal Sampling");
        if (v3 && v24) throw EJpegError("Fractional Vertical Sampling");
    }
    if (Progressive)
        ValidateProgressive();
    else
        ValidateSequential();
    if (!Grayscale) ValidateMcuSize();

    CurrentPass = 0;
    if (!Progressive) {
        // Sequential colour has one RGB pass, three sampling passes and one per scan; grayscale
        // has one conversion pass and one scan. Progressive mode adds SA + 1 passes per scan, for
        // each refinement round.
        PassCount = Grayscale ? 2 : ScanCount + 4;
    } else {
        PassCount = Grayscale ? 1 : 4;
        for (uint32_t s = 1; s <= ScanCount; ++s)
            if (!Grayscale || (Scans[s].ComponentSet & ComponentBit(YCOMPONENT))) PassCount += Scans[s].SuccessiveApproximation + 1u;
    }

    std::string comment = Comment.empty() ? std::string(DefaultComment) : Comment;
    // The COM length counts its 2 length bytes, the text and the trailing zero byte, and must fit
    // in 16 bits.
    if (comment.size() + 3 > 65535) throw EJpegError("Comment text too long for COM marker");
    output.WriteByte(0xFF);
    output.WriteByte(0xD8);
    static const uint8_t app0[16] = {0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    output.WriteByte(0xFF);
    output.WriteByte(0xE0);
    output.WriteBytes(app0, 16);
    output.WriteByte(0xFF);
    output.WriteByte(0xFE);
    output.WriteBigEndianWord(static_cast<uint16_t>(comment.size() + 3));
    output.WriteBytes(comment.data(), static_cast<int32_t>(comment.size()));
    output.WriteByte(0x00);

    // The destructor frees the component buffers and clears Output on every exit, including an
    // exception thrown by any write below.
    struct TFree {
        TJpegEncoder& E;
        ~TFree() {
            for (int i = 1; i <= 3; ++i) E.Components[i]->FreeBuffers();
            E.Output = nullptr;
        }
    } freeBuffers{*this};

    ConvertComponents(image);
    WriteFrameHeader(output, Progressive ? 0xC2 : 0xC0);
    WriteQuantizationTables(output);
    if (!Progressive) {
        if (Grayscale) {
            SetScanComponents(ComponentBit(YCOMPONENT));
            ++CurrentPass;
            WriteSequentialScan(output);
        } else {
            for (uint32_t s = 1; s <= ScanCount; ++s) {
                ++CurrentPass;
                if (!Scans[s].ComponentSet) continue;
                SetScanComponents(Scans[s].ComponentSet);
                WriteSequentialScan(output);
            }
        }
    } else {
        // Writes rounds of scans: each round writes every scan whose ApproximationLow is still at
        // least 0, then sets Ah to the Al just used and lowers Al. Example: SA 2 is written as (Ah
        // 0, Al 2), (2, 1) and (1, 0); scans with SA 0 appear only in the first round.
        bool wrote = true;
        while (wrote) {
            wrote = false;
            for (uint32_t s = 1; s <= ScanCount; ++s) {
                TScan& scan = Scans[s];
                COMPONENTSET set = scan.ComponentSet & AllComponents;
                if (Grayscale) set &= ComponentBit(YCOMPONENT);
                if (!set || scan.ApproximationLow < 0) continue;
                ++CurrentPass;
                SetScanComponents(set);
                WriteProgressiveScan(output, scan);
                scan.ApproximationHigh = scan.ApproximationLow;
                --scan.ApproximationLow;
                wrote = true;
            }
        }
    }
    // EOI marker ends the stream.
    output.WriteByte(0xFF);
    output.WriteByte(0xD9);
}

}  // namespace lx
