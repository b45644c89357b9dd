/*
 * Converts rows of pixel samples from one colour scheme and depth to another for TColorManager,
 * and builds logical palettes that match the converted indices. The setters record the source and
 * target layouts and raise FSettingsChanged; the next ConvertRow, TargetRowBytes or SourceRowBytes
 * then runs PrepareConversion, which picks one member converter from the source scheme, target
 * scheme and depths. Until a setter changes something, those calls only re-sync the alpha flags.
 * Each converter reads either interleaved samples from the first source pointer or separate planes
 * from several pointers. A pixel mask selects pixels: bit 7 stands for pixel 0 of each group of
 * eight. Source pointers move only past selected pixels, while the target position follows every
 * pixel index.
 */
#include "formats/graphiccolor.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "core/rowkernels.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

// ---------------------------------------------------------------- small helpers

inline bool Selected(uint8_t mask, uint32_t k) { return (mask & (0x80u >> (k & 7))) != 0; }
// 16-bit samples are words in the machine's (little-endian) order.
inline uint16_t Word(const uint8_t* p) { return LoadLE16(p); }
inline void PutWord(uint8_t* p, uint16_t w) { StoreLE16(p, w); }
// WordMulDiv(v, 65535, 255).
inline uint16_t Widen8(uint8_t v) { return static_cast<uint16_t>(v * 257); }

// The depths whose samples never cross a byte boundary, so PackedSample and PutStorePixel can
// handle them one field at a time.
inline bool PackedDepth(int bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }
// Depths whose samples are whole bytes or whole words; every converter except the packed and index
// ones needs both sides at one of these.
inline bool WideDepth(int bits) { return bits == 8 || bits == 16; }

// Throws EColorConversionError with one of the graphicstrings messages. The setters and converters
// in this file make their refusals through this function.
[[noreturn]] void RaiseConversion(const char* message) { throw EColorConversionError(message); }

// Rounding to nearest with ties to even, clamped to lo..hi first so that no value that
// is out of range (or not a number) reaches the integer conversion.
inline int32_t RoundClamp(double value, double lo, double hi) {
    if (!(value >= lo)) value = lo;  // NaN too
    if (value > hi) value = hi;
    return static_cast<int32_t>(std::nearbyint(value));
}
inline uint8_t RoundByte(double value) { return static_cast<uint8_t>(RoundClamp(value, 0.0, 255.0)); }
inline uint16_t RoundWord(double value) { return static_cast<uint16_t>(RoundClamp(value, 0.0, 65535.0)); }

// ---------------------------------------------------------------- packed samples

// The value of the sample of bits at bit offset pos of an MSB-first row.
inline uint32_t PackedSample(const uint8_t* row, uint64_t pos, int bits) {
    // Correct only when pos is a multiple of bits and bits divides 8, which keeps a sample inside
    // one byte. Example: bits 2 and pos 10 read byte 1 with shift 8 - 2 - 2 = 4, which is bits 5
    // and 4 of that byte.
    const uint8_t b = row[pos >> 3];
    const int shift = 8 - bits - static_cast<int>(pos & 7);
    return (b >> shift) & ((1u << bits) - 1);
}

// Stores value as pixel k of a store row at bits per pixel, the first pixel of each byte in
// its least significant bits; only this pixel's bits change.
inline void PutStorePixel(uint8_t* row, uint64_t k, int bits, uint32_t value) {
    // Example: bits 4 and k 3 give perByte 2, so byte 1 with shift 4. Only the high nibble of that
    // byte is cleared and replaced.
    const uint32_t perByte = 8 / bits;
    uint8_t& b = row[k / perByte];
    const int shift = static_cast<int>(k % perByte) * bits;
    const uint32_t keep = ~(((1u << bits) - 1) << shift);
    b = static_cast<uint8_t>((b & keep) | (value << shift));
}

// The 1-bit store shows palette entry 0 for a set bit, so an index is stored inverted.
inline uint32_t StoreValue(uint32_t index, int targetBits) { return targetBits == 1 ? index ^ 1u : index; }

// A byte of 2-bit samples with the order of its four fields reversed.
const std::array<uint8_t, 256>& Reverse2Table() {
    // The table is built once, on first use. It turns MSB-first 2-bit source bytes into store
    // bytes whose first pixel sits in the lowest bits. Example: 0x1B holds fields 0, 1, 2 and 3
    // from the top down; it becomes 0xE4, which holds 3, 2, 1 and 0 from the top down.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>((b >> 6) | ((b >> 2) & 0x0C) | ((b << 2) & 0x30) | (b << 6));
        return t;
    }();
    return table;
}

// Source bytes of 1, 2 or 4-bit samples to the 8-bit values WordMulDiv(v, 255, max) of their
// samples, first sample in the lowest byte.
template <int Bits, class T>
const std::array<T, 256>& UnpackTable() {
    // Built once per Bits and T, on first use. Each source byte becomes 8 / Bits output bytes
    // packed into one T, with the first sample in its lowest byte. Example: Bits 2 and byte
    // 0b11000001 give samples 3, 0, 0 and 1, so values 255, 0, 0 and 85 from the lowest byte up.
    static const std::array<T, 256> table = [] {
        std::array<T, 256> t{};
        constexpr int perByte = 8 / Bits;
        constexpr uint32_t max = (1u << Bits) - 1;
        for (uint32_t b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int j = 0; j < perByte; ++j) {
                const uint32_t s = (b >> (8 - Bits * (j + 1))) & max;
                v |= static_cast<uint64_t>(s * 255 / max) << (8 * j);
            }
            t[b] = static_cast<T>(v);
        }
        return t;
    }();
    return table;
}

// Handles whole source bytes only and writes 8 / Bits bytes for each of them. The memcpy of T puts
// its lowest byte first, which keeps the pixel order on the little-endian machines this file
// assumes. A trailing partial byte is left to the caller.
template <int Bits, class T>
void UnpackTo8(const uint8_t* src, uint8_t* dst, uint32_t wholeBytes) {
    const auto& table = UnpackTable<Bits, T>();
    for (uint32_t i = 0; i < wholeBytes; ++i) {
        const T v = table[src[i]];
        std::memcpy(dst + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
    }
}

// ---------------------------------------------------------------- whole-row kernels
//
// Rows where every pixel is converted and nothing but the layout changes run through these;
// they give the bytes of the per-pixel loops below. The SSE2 forms work on several pixels
// at a time, the rest of a row goes through the scalar forms.

// CMYK to three 8-bit samples: (255 - S)(255 - K) / 255, red from C, green from M, blue from Y.
template <bool RGBOrder>
void CMYKRowScalar(const uint8_t* src, uint8_t* dst, uint32_t count) {
    // The sum 255 - (S - S*K/255 + K) gives about (255 - S)(255 - K) / 255. Example: S = 100 and K
    // = 50 give 100 - 19 + 50 = 131, so 124 against an exact 124.6. With S = K = 0 the result is
    // 255. The sum never goes above 255, so ClipToByte only guards the conversion.
    for (uint32_t k = 0; k < count; ++k, src += 4, dst += 3) {
        const uint32_t black = src[3];
        const uint8_t r = ClipToByte(255 - static_cast<int32_t>(src[0] - src[0] * black / 255 + black));
        const uint8_t g = ClipToByte(255 - static_cast<int32_t>(src[1] - src[1] * black / 255 + black));
        const uint8_t b = ClipToByte(255 - static_cast<int32_t>(src[2] - src[2] * black / 255 + black));
        dst[0] = RGBOrder ? r : b;
        dst[1] = g;
        dst[2] = RGBOrder ? b : r;
    }
}

#if defined(__SSE2__) && defined(__x86_64__)

// Works four pixels at a time on interleaved 8-bit CMYK and produces the same bytes as
// CMYKRowScalar. Rows of fewer than 8 pixels go entirely to the scalar form.
template <bool RGBOrder>
void CMYKRow(const uint8_t* src, uint8_t* dst, uint32_t count) {
    // Per pixel (a 32-bit lane): the complements of C and Y in the even 16-bit halves, of M
    // and K in the odd ones; (255 - S)(255 - K) / 255 as the high half of x * $8081 shifted
    // by 7, exact for every x up to 255 * 255.
    const __m128i ones = _mm_set1_epi8(-1), lowBytes = _mm_set1_epi16(0xFF);
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081)), green = _mm_set1_epi32(0xFF00);
    const __m128i keepLow = _mm_set1_epi64x(0xFFFFFF), keepHigh = _mm_set1_epi64x(0xFFFFFF000000ll);
    uint32_t k = 0;
    // Each step writes 14 bytes for 12, so the last 4 pixels of a row go to the scalar form.
    for (; k + 8 <= count; k += 4, src += 16, dst += 12) {
        // XOR with all ones turns every byte into its complement 255 - S, including K.
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), ones);
        const __m128i even = _mm_and_si128(v, lowBytes), odd = _mm_srli_epi16(v, 8);
        // Moves the complement of K into the low half of each 32-bit lane, and the next line
        // copies it into the high half, so each ink's complement meets its own pixel's black.
        __m128i black = _mm_srli_epi32(odd, 16);
        black = _mm_or_si128(black, _mm_slli_epi32(black, 16));
        // The 16-bit products stay below 65536, because 255 * 255 = 65025. The high half of the
        // multiply by the reciprocal, shifted by 7, divides by 255. This gives red from C in the
        // low half and blue from Y in the high half of each lane.
        const __m128i redBlue = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(even, black), reciprocal), 7);
        const __m128i greens = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(odd, black), reciprocal), 7);
        // Places green in byte 1 of each lane, between red in byte 0 and blue in byte 2.
        const __m128i g = _mm_and_si128(_mm_slli_epi32(greens, 8), green);
        // For BGR the two 16-bit halves of each lane change places, which puts blue in byte 0 and
        // red in byte 2.
        const __m128i px = RGBOrder ? _mm_or_si128(redBlue, g)
                                    : _mm_or_si128(_mm_or_si128(_mm_srli_epi32(redBlue, 16), _mm_slli_epi32(redBlue, 16)), g);
        // Two pixels of each 64-bit half to 6 bytes.
        const __m128i packed = _mm_or_si128(_mm_and_si128(px, keepLow), _mm_and_si128(_mm_srli_epi64(px, 8), keepHigh));
        // Each 8-byte store writes two bytes beyond its six. The next store, or the next step,
        // overwrites them.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 6), _mm_unpackhi_epi64(packed, packed));
    }
    // Covers the pixels from k onward; src and dst have already advanced past the vector steps.
    CMYKRowScalar<RGBOrder>(src, dst, count - k);
}

// 4-bit samples to 8 bits (times 17), 32 pixels at a time; returns the pixels left over.
uint32_t Unpack4Vector(const uint8_t* src, uint8_t* dst, uint32_t count) {
    // The high nibble is the first pixel, so the unpack puts high before low to keep the order.
    // Values up to 15 shifted left by 4 stay inside their byte, and x | x << 4 equals x * 17.
    // Example: 0xA becomes 0xAA.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; count >= 32; count -= 32, src += 16, dst += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble), low = _mm_and_si128(v, nibble);
        const __m128i first = _mm_unpacklo_epi8(high, low), second = _mm_unpackhi_epi8(high, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(first, _mm_slli_epi16(first, 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(second, _mm_slli_epi16(second, 4)));
    }
    return count;
}

#else

// Without SSE2 the whole row goes through the scalar form.
template <bool RGBOrder>
void CMYKRow(const uint8_t* src, uint8_t* dst, uint32_t count) {
    CMYKRowScalar<RGBOrder>(src, dst, count);
}
// Returning the full count tells ConvertPacked that nothing was done, so its tables convert every
// whole byte.
uint32_t Unpack4Vector(const uint8_t*, uint8_t*, uint32_t count) { return count; }

#endif

// ---------------------------------------------------------------- RGB and BGR copies

struct TCopyPlan {
    // Each pointer addresses the first sample of its channel and moves by SourceStep after each
    // selected pixel.
    const uint8_t* Red;
    const uint8_t* Green;
    const uint8_t* Blue;
    // Read only when CopyAlpha is set; otherwise it may point past the pixel's samples and is
    // never dereferenced.
    const uint8_t* Alpha;
    size_t SourceStep;  // bytes between two pixels of one sample
    // Each offset is 0 or two samples, depending on the target order.
    size_t TargetRed, TargetBlue;  // byte offsets in a target pixel (green is the middle sample)
    size_t TargetStep;
    bool CopyAlpha;
    // Gives access to the gamma table for the non-static sample functions.
    const TColorManager* Manager;  // its sample functions
};

// The template fixes the source and target depths, gamma, byte swap and whether the mask is
// ignored, so the loop itself has no run-time branches on them. Target pixels are TargetStep apart
// and indexed by k, while the source holds only the selected pixels, one after another.
template <int SB, int TB, bool Gamma, bool Swap, bool Full>
void CopyLoop(TCopyPlan p, uint8_t* dst, uint32_t count, uint8_t mask) {
    using M = TColorManager;
    // The bytes of one target sample; it is also the offset of green, the middle sample.
    constexpr size_t tb = TB / 8;
    const TColorManager& m = *p.Manager;
    // 8-bit samples widened to 16 bits are stored in the source's byte order.
    auto widen = [](uint8_t v) -> uint16_t { return Swap ? M::SampleSwap16(Widen8(v)) : Widen8(v); };
    // 8-bit to 8-bit goes through gamma or is copied. 8-bit to 16-bit is gamma'd or copied first,
    // then widened. 16-bit to 16-bit is copied or swapped, never gamma'd. 16-bit to 8-bit is
    // scaled, with gamma when asked.
    auto colour = [&m, &widen](const uint8_t* s) -> uint16_t {
        if constexpr (SB == 8) {
            const uint8_t v = Gamma ? m.SampleGamma8(*s) : M::SampleCopy8(*s);
            if constexpr (TB == 8) return v;
            return widen(v);
        } else {
            const uint16_t w = Word(s);
            if constexpr (TB == 16) return Swap ? M::SampleSwap16(w) : M::SampleCopy16(w);
            if constexpr (Gamma) return Swap ? m.SampleSwapScaleGamma16(w) : m.SampleScaleGamma16(w);
            return Swap ? M::SampleSwapScale16(w) : M::SampleScale16(w);
        }
    };
    // Alpha never passes through the gamma table.
    auto alpha = [&widen](const uint8_t* s) -> uint16_t {
        if constexpr (SB == 8) {
            if constexpr (TB == 8) return M::SampleCopy8(*s);
            return widen(*s);
        } else {
            const uint16_t w = Word(s);
            if constexpr (TB == 16) return Swap ? M::SampleSwap16(w) : M::SampleCopy16(w);
            return Swap ? M::SampleSwapScale16(w) : M::SampleScale16(w);
        }
    };
    auto put = [](uint8_t* d, uint16_t v) {
        if constexpr (TB == 8)
            *d = static_cast<uint8_t>(v);
        else
            PutWord(d, v);
    };
    // The target advances for every pixel, but the source pointers only for pixels the mask
    // selects. An unselected pixel's target bytes keep what they held.
    for (uint32_t k = 0; k < count; ++k, dst += p.TargetStep) {
        if (!Full && !Selected(mask, k)) continue;
        put(dst + p.TargetRed, colour(p.Red));
        put(dst + tb, colour(p.Green));
        put(dst + p.TargetBlue, colour(p.Blue));
        p.Red += p.SourceStep;
        p.Green += p.SourceStep;
        p.Blue += p.SourceStep;
        // Without alpha on both sides, a fourth target sample is left as it was.
        if (p.CopyAlpha) {
            put(dst + 3 * tb, alpha(p.Alpha));
            p.Alpha += p.SourceStep;
        }
    }
}

using TCopyLoop = void (*)(TCopyPlan, uint8_t*, uint32_t, uint8_t);

// Turns the run-time full flag into the template argument.
template <int SB, int TB, bool Gamma, bool Swap>
TCopyLoop PickCopyFull(bool full) {
    return full ? &CopyLoop<SB, TB, Gamma, Swap, true> : &CopyLoop<SB, TB, Gamma, Swap, false>;
}
// Each of the four depth pairs has eight instantiations, chosen by gamma, swap and full.
template <int SB, int TB>
TCopyLoop PickCopy(bool gamma, bool swap, bool full) {
    if (gamma) return swap ? PickCopyFull<SB, TB, true, true>(full) : PickCopyFull<SB, TB, true, false>(full);
    return swap ? PickCopyFull<SB, TB, false, true>(full) : PickCopyFull<SB, TB, false, false>(full);
}

// ---------------------------------------------------------------- CMYK

struct TPlanes {
    // Up to four channel pointers, each moved by Step after a selected pixel.
    const uint8_t* P[4];
    size_t Step;  // bytes between two pixels of one sample
};

// 8-bit samples are taken as they are; 16-bit words are swapped when the source is in the other
// byte order.
template <int SB>
inline uint16_t ReadSample(const uint8_t* p, bool swap) {
    if constexpr (SB == 8) {
        return TColorManager::SampleCopy8(*p);
    } else {
        const uint16_t w = Word(p);
        return swap ? TColorManager::SampleSwap16(w) : TColorManager::SampleCopy16(w);
    }
}

// One channel from its ink S and the black K.
template <int SB, int TB>
inline uint16_t CMYKChannel(uint32_t s, uint32_t k) {
    if constexpr (SB == 8) {
        const uint8_t v = ClipToByte(255 - static_cast<int32_t>(s - s * k / 255 + k));
        return TB == 8 ? v : Widen8(v);
    } else if constexpr (TB == 8) {
        return ClipToByte(255 - static_cast<int32_t>(WordMulDiv(static_cast<uint16_t>(s - s * k / 65535 + k), 255, 65535)));
    } else {
        return static_cast<uint16_t>(65535 - (s - s * k / 65535 + k));
    }
}

// Same shape as CopyLoop: the target is indexed by pixel and the planes move only after selected
// pixels. A fourth target sample, when targetStep leaves room for alpha, is never written.
template <int SB, int TB, bool Full>
void CMYKLoop(TPlanes p, bool swap, uint8_t* dst, size_t targetRed, size_t targetBlue, size_t targetStep, uint32_t count,
              uint8_t mask) {
    constexpr size_t tb = TB / 8;
    for (uint32_t k = 0; k < count; ++k, dst += targetStep) {
        if (!Full && !Selected(mask, k)) continue;
        const uint32_t c = ReadSample<SB>(p.P[0], swap), m = ReadSample<SB>(p.P[1], swap),
                       y = ReadSample<SB>(p.P[2], swap), black = ReadSample<SB>(p.P[3], swap);
        const uint16_t r = CMYKChannel<SB, TB>(c, black), g = CMYKChannel<SB, TB>(m, black), b = CMYKChannel<SB, TB>(y, black);
        if constexpr (TB == 8) {
            dst[targetRed] = static_cast<uint8_t>(r);
            // At 8 bits green sits at offset 1 whatever the order; only red and blue trade places.
            dst[1] = static_cast<uint8_t>(g);
            dst[targetBlue] = static_cast<uint8_t>(b);
        } else {
            PutWord(dst + targetRed, r);
            PutWord(dst + tb, g);
            PutWord(dst + targetBlue, b);
        }
        for (auto& plane : p.P) plane += p.Step;
    }
}

// A full mask selects the instantiation without the per-pixel mask test.
template <int SB, int TB>
void RunCMYK(const TPlanes& p, bool swap, uint8_t* dst, size_t tr, size_t tbl, size_t step, uint32_t count, uint8_t mask) {
    if (mask == 0xFF)
        CMYKLoop<SB, TB, true>(p, swap, dst, tr, tbl, step, count, mask);
    else
        CMYKLoop<SB, TB, false>(p, swap, dst, tr, tbl, step, count, mask);
}

}  // namespace

// ---------------------------------------------------------------- manager

TColorManager::TColorManager() {
    // The defaults are 8-bit, three-sample RGB source to BGR target, with BT.601 weights and no
    // chroma subsampling.
    FSourceBitsPerSample = 8;
    FTargetBitsPerSample = 8;
    FSourceSamplesPerPixel = 3;
    FTargetSamplesPerPixel = 3;
    // Called after the depth fields are set, because the gamma table is sized and scaled by them.
    SetGamma(1.0f, 2.2f);
    FSourceColorScheme = csRGB;
    FTargetColorScheme = csBGR;
    FYCbCrCoefficients[0] = 0.299f;
    FYCbCrCoefficients[1] = 0.587f;
    FYCbCrCoefficients[2] = 0.114f;
    FYCbCrSubsampling[0] = 1;
    FYCbCrSubsampling[1] = 1;
    // Makes the first row or row-size query run PrepareConversion.
    FSettingsChanged = true;
}

// Depths outside 1..16 raise before anything changes. An equal value leaves FSettingsChanged as it
// was, so the converter is not chosen again.
void TColorManager::SetSourceBitsPerSample(uint8_t value) {
    if (value < 1 || value > 16) RaiseConversion(gs::vxsinvalidsampledepth);
    if (value != FSourceBitsPerSample) {
        FSourceBitsPerSample = value;
        FSettingsChanged = true;
    }
}

void TColorManager::SetTargetBitsPerSample(uint8_t value) {
    if (value < 1 || value > 16) RaiseConversion(gs::vxsinvalidsampledepth);
    if (value != FTargetBitsPerSample) {
        FTargetBitsPerSample = value;
        FSettingsChanged = true;
    }
}

// The same pattern as the depth setters, for 1 to 4 samples.
void TColorManager::SetSourceSamplesPerPixel(uint8_t value) {
    if (value < 1 || value > 4) RaiseConversion(gs::vxsinvalidpixeldepth);
    if (value != FSourceSamplesPerPixel) {
        FSourceSamplesPerPixel = value;
        FSettingsChanged = true;
    }
}

void TColorManager::SetTargetSamplesPerPixel(uint8_t value) {
    if (value < 1 || value > 4) RaiseConversion(gs::vxsinvalidpixeldepth);
    if (value != FTargetSamplesPerPixel) {
        FTargetSamplesPerPixel = value;
        FSettingsChanged = true;
    }
}

// Schemes are not range-checked here; PrepareConversion refuses combinations it has no converter
// for.
void TColorManager::SetSourceColorScheme(TColorScheme value) {
    if (value != FSourceColorScheme) {
        FSourceColorScheme = value;
        FSettingsChanged = true;
    }
}

void TColorManager::SetTargetColorScheme(TColorScheme value) {
    if (value != FTargetColorScheme) {
        FTargetColorScheme = value;
        FSettingsChanged = true;
    }
}

// All four values are checked before any setter runs, so a bad target depth leaves the source
// layout unchanged too. The options are copied as given; their alpha flag is set again from the
// schemes before each use.
void TColorManager::SetLayout(const TSampleLayout& source, const TSampleLayout& target) {
    if (source.BitsPerSample < 1 || source.BitsPerSample > 16) RaiseConversion(gs::vxsinvalidsampledepth);
    if (source.SamplesPerPixel < 1 || source.SamplesPerPixel > 4) RaiseConversion(gs::vxsinvalidpixeldepth);
    if (target.BitsPerSample < 1 || target.BitsPerSample > 16) RaiseConversion(gs::vxsinvalidsampledepth);
    if (target.SamplesPerPixel < 1 || target.SamplesPerPixel > 4) RaiseConversion(gs::vxsinvalidpixeldepth);
    SetSourceBitsPerSample(source.BitsPerSample);
    SetSourceSamplesPerPixel(source.SamplesPerPixel);
    SetSourceColorScheme(source.Scheme);
    SetTargetBitsPerSample(target.BitsPerSample);
    SetTargetSamplesPerPixel(target.SamplesPerPixel);
    SetTargetColorScheme(target.Scheme);
    SourceOptions = source.Options;
    TargetOptions = target.Options;
    // Only the source keeps a planar flag; GetTargetLayout reports false.
    FSourcePlanar = source.Planar;
}

TSampleLayout TColorManager::GetSourceLayout() const {
    return TSampleLayout{FSourceColorScheme, FSourceBitsPerSample, FSourceSamplesPerPixel, SourceOptions, FSourcePlanar};
}

TSampleLayout TColorManager::GetTargetLayout() const {
    return TSampleLayout{FTargetColorScheme, FTargetBitsPerSample, FTargetSamplesPerPixel, TargetOptions, false};
}

// Builds FGammaTable from the depths current at the time of the call. Example with the defaults:
// exponent 1 / 2.2, and entry 128 is (128/255)^0.4545 * 255, about 186.4, so 186. Non-positive
// gammas fall back to 1.0 and 2.2.
void TColorManager::SetGamma(float mainGamma, float displayGamma) {
    FMainGamma = mainGamma > 0 ? mainGamma : 1.0f;
    FDisplayGamma = displayGamma > 0 ? displayGamma : 2.2f;
    const float exponent = 1.0f / (FDisplayGamma * FMainGamma);
    // Depths above 8 bits are capped at 255, so the table never needs more than 256 entries. A
    // 1-bit source gives just two entries, 0 and 1.
    const int sourceMax = FSourceBitsPerSample >= 8 ? 255 : (1 << FSourceBitsPerSample) - 1;
    const int targetMax = FTargetBitsPerSample >= 8 ? 255 : (1 << FTargetBitsPerSample) - 1;
    for (int i = 0; i <= sourceMax; ++i) {
        const double level = std::pow(static_cast<double>(i) / sourceMax, static_cast<double>(exponent)) * targetMax;
        FGammaTable[i] = static_cast<uint8_t>(RoundClamp(level, 0.0, targetMax));
    }
}

void TColorManager::SetYCbCrParameters(std::initializer_list<float> values, uint8_t horzSubSampling,
                                       uint8_t vertSubSampling) {
    SetYCbCrParameters(values.begin(), values.size(), horzSubSampling, vertSubSampling);
}

void TColorManager::SetYCbCrParameters(const float* values, size_t valueCount, uint8_t horzSubSampling,
                                       uint8_t vertSubSampling) {
    // A file may hold fewer weights (or none) or values that are not numbers; those leave
    // the weights they would replace. New weights make the next row build the lookup tables
    // again: a reader used for another file keeps its layout, and with it the tables of the
    // weights before.
    for (size_t i = 0; i < valueCount && i < 3; ++i)
        if (std::isfinite(values[i]) && values[i] != FYCbCrCoefficients[i]) {
            FYCbCrCoefficients[i] = values[i];
            FSettingsChanged = true;
        }
    // Only 1, 2 or 4 are accepted. These checks run after the weights are stored, so a refused
    // subsampling still leaves new weights in place. Subsampling changes do not set
    // FSettingsChanged; the lookup tables do not depend on them.
    auto valid = [](uint8_t v) { return v == 1 || v == 2 || v == 4; };
    if (!valid(horzSubSampling) || !valid(vertSubSampling)) RaiseConversion(gs::vxsinvalidsubsampling);
    if (vertSubSampling > horzSubSampling) RaiseConversion(gs::vxsverticalsubsamplingerror);
    FYCbCrSubsampling[0] = horzSubSampling;
    FYCbCrSubsampling[1] = vertSubSampling;
}

// Index 0 asks for the source format, any other index for the target. Examples: one 2-bit sample
// gives pf4bit, one 6-bit sample gives pfCustom, three 5-bit samples give pf15bit, and two samples
// of any depth give pfCustom.
TPixelFormat TColorManager::GetPixelFormat(int index) const {
    const int samples = index == 0 ? FSourceSamplesPerPixel : FTargetSamplesPerPixel;
    const int bits = index == 0 ? FSourceBitsPerSample : FTargetBitsPerSample;
    switch (samples) {
        case 1:
            if (bits == 1) return pf1bit;
            if (bits <= 4) return pf4bit;
            if (bits >= 8) return pf8bit;
            return pfCustom;
        case 3: return bits <= 5 ? pf15bit : pf24bit;
        case 4: return bits >= 8 ? pf32bit : pfCustom;
        default: return pfCustom;
    }
}

// The alpha flags follow the schemes. They are set again before every use, because a reader
// may assign whole option sets between loads without changing the layout.
void TColorManager::SyncAlphaOptions() {
    const TColorScheme src = FSourceColorScheme, dst = FTargetColorScheme;
    if (src == csGA || src == csRGBA || src == csBGRA)
        SourceOptions.Include(coAlpha);
    else
        SourceOptions.Exclude(coAlpha);
    if (dst == csGA || dst == csRGBA || dst == csBGRA)
        TargetOptions.Include(coAlpha);
    else
        TargetOptions.Exclude(coAlpha);
}

// The converter is reset first, so a combination with no match leaves none and the row functions
// raise. Grey with alpha counts as indexed on the source side only. So csGA to csG is allowed, csG
// to csGA raises, and csIndexed to csBGR raises here.
void TColorManager::PrepareConversion() {
    FRowConverter = nullptr;
    const TColorScheme src = FSourceColorScheme, dst = FTargetColorScheme;
    const bool indexedSource = src == csIndexed || src == csG || src == csGA;
    const bool indexedTarget = dst == csIndexed || dst == csG;
    if (indexedSource != indexedTarget) RaiseConversion(gs::vxsindexednotsupported);

    SyncAlphaOptions();

    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    // Depths a converter has no packing or scaling for (3, 5 to 7, 9 to 15 bits) find no
    // converter, so the row is refused before anything is written.
    const bool wide = WideDepth(sb) && WideDepth(tb);
    const bool rgbTarget = dst == csRGB || dst == csRGBA;
    const bool bgrTarget = dst == csBGR || dst == csBGRA;
    switch (src) {
        // 16-bit indices into 16 bits, into 1, 2, 4 or 8 bits, and back; packed into packed. A
        // 12-bit side matches none of these and leaves no converter.
        case csIndexed:
            if (sb == 16 && tb == 16)
                FRowConverter = &TColorManager::ConvertIndex16;
            else if (sb == 16 && PackedDepth(tb))
                FRowConverter = &TColorManager::ConvertIndex16ToPacked;
            else if (tb == 16 && PackedDepth(sb))
                FRowConverter = &TColorManager::ConvertPackedToIndex16;
            else if (PackedDepth(sb) && PackedDepth(tb))
                FRowConverter = &TColorManager::ConvertPacked;
            break;
        // Grey at 8 bits on both sides is not wide with a 16-bit side, so it falls to
        // ConvertPacked; only pairs involving 16 bits use ConvertGrey.
        case csG:
            if ((sb == 16 || tb == 16) && wide)
                FRowConverter = &TColorManager::ConvertGrey;
            else if (PackedDepth(sb) && PackedDepth(tb))
                FRowConverter = &TColorManager::ConvertPacked;
            break;
        case csGA:
            if (wide) FRowConverter = &TColorManager::ConvertGrey;
            break;
        // A target scheme that is neither RGB nor BGR, with or without alpha, leaves no converter.
        case csRGB:
        case csRGBA:
            if (wide && rgbTarget) FRowConverter = &TColorManager::ConvertRGBToRGB;
            if (wide && bgrTarget) FRowConverter = &TColorManager::ConvertRGBToBGR;
            break;
        case csBGR:
        case csBGRA:
            if (wide && rgbTarget) FRowConverter = &TColorManager::ConvertBGRToRGB;
            if (wide && bgrTarget) FRowConverter = &TColorManager::ConvertBGRToBGR;
            break;
        case csCMYK:
            if (wide && rgbTarget) FRowConverter = &TColorManager::ConvertCMYKToRGB;
            if (wide && bgrTarget) FRowConverter = &TColorManager::ConvertCMYKToBGR;
            break;
        case csCIELab:
            if (wide && rgbTarget) FRowConverter = &TColorManager::ConvertLabToRGB;
            if (wide && bgrTarget) FRowConverter = &TColorManager::ConvertLabToBGR;
            break;
        case csYCbCr:
        case csPhotoYCC:
            // The tables are rebuilt on every preparation for these schemes, even when the depths
            // then find no converter.
            CreateYCbCrLookup();
            if (wide && rgbTarget) FRowConverter = &TColorManager::ConvertYCbCrToRGB;
            if (wide && bgrTarget) FRowConverter = &TColorManager::ConvertYCbCrToBGR;
            break;
        default: break;
    }
    // Cleared even when no converter was found. Later calls then raise without preparing again
    // until a setter changes something.
    FSettingsChanged = false;
}

void TColorManager::ConvertRow(std::initializer_list<const void*> source, void* target, uint32_t count, uint8_t mask) {
    ConvertRow(source.begin(), source.size(), target, count, mask);
}

// The choice is made before the counts are checked, so an unsupported layout raises even for an
// empty row. A zero pixel count returns only after the converter and pointer checks have passed.
void TColorManager::ConvertRow(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask) {
    if (FSettingsChanged)
        PrepareConversion();
    else
        SyncAlphaOptions();
    if (!FRowConverter) RaiseConversion(gs::vxsconversionunsupported);
    if (sourceCount == 0) RaiseConversion(gs::vxsconversionunsupported);
    if (count == 0) return;
    (this->*FRowConverter)(source, sourceCount, target, count, mask);
}

// Bytes one converted row of count pixels fills. Example: 16-bit RGB with target alpha and 10
// pixels gives 10 * 4 * 2 = 80. Every colour converter uses the last line; only the grey, index
// and packed converters have their own rules.
uint64_t TColorManager::TargetRowBytes(uint32_t count) {
    if (FSettingsChanged)
        PrepareConversion();
    else
        SyncAlphaOptions();
    if (!FRowConverter) RaiseConversion(gs::vxsconversionunsupported);
    const uint64_t tb = FTargetBitsPerSample;
    const TConversionMethod c = FRowConverter;
    if (c == &TColorManager::ConvertPacked || c == &TColorManager::ConvertIndex16ToPacked) return PackedRowBytes(count, tb);
    if (c == &TColorManager::ConvertIndex16 || c == &TColorManager::ConvertPackedToIndex16) return count * uint64_t{2};
    if (c == &TColorManager::ConvertGrey) return count * (tb / 8);
    return count * (TargetOptions.Contains(coAlpha) ? 4 : 3) * (tb / 8);
}

// Bytes one source row of count pixels takes. With planar set, this is the size of one plane. CMYK
// counts four samples with or without alpha, Lab and YCbCr three, RGB and BGR four with alpha.
// Example: 8-bit interleaved CMYK with 100 pixels gives 400.
uint64_t TColorManager::SourceRowBytes(uint32_t count, bool planar) {
    if (FSettingsChanged)
        PrepareConversion();
    else
        SyncAlphaOptions();
    if (!FRowConverter) RaiseConversion(gs::vxsconversionunsupported);
    const uint64_t sb = FSourceBitsPerSample;
    const TConversionMethod c = FRowConverter;
    if (c == &TColorManager::ConvertPacked || c == &TColorManager::ConvertPackedToIndex16) return PackedRowBytes(count, sb);
    if (c == &TColorManager::ConvertIndex16 || c == &TColorManager::ConvertIndex16ToPacked) return count * uint64_t{2};
    const bool alpha = SourceOptions.Contains(coAlpha);
    if (c == &TColorManager::ConvertGrey) return count * (alpha ? 2 : 1) * (sb / 8);
    if (planar) return count * (sb / 8);
    uint64_t samples = 3;
    if (c == &TColorManager::ConvertCMYKToBGR || c == &TColorManager::ConvertCMYKToRGB)
        samples = 4;
    else if (c == &TColorManager::ConvertBGRToBGR || c == &TColorManager::ConvertBGRToRGB ||
             c == &TColorManager::ConvertRGBToBGR || c == &TColorManager::ConvertRGBToRGB)
        samples = alpha ? 4 : 3;
    return count * samples * (sb / 8);
}

// ---------------------------------------------------------------- palettes

// SetLogPalette reads an entry's byte 0 as blue, byte 1 as green and byte 2 as red.
static void SetEntry(tagPALETTEENTRY& e, uint8_t red, uint8_t green, uint8_t blue) {
    // Writes the first three bytes directly; the fourth, the flags, keeps what the palette held.
    uint8_t* b = reinterpret_cast<uint8_t*>(&e);
    b[0] = blue;
    b[1] = green;
    b[2] = red;
}

TMaxLogPalette TColorManager::CreateColorPalette(std::initializer_list<const void*> data, TRawPaletteFormat dataFormat,
                                                 uint32_t colorCount, bool rgb) {
    return CreateColorPalette(data.begin(), data.size(), dataFormat, colorCount, rgb);
}

// The palette starts zeroed, so entries the raw data do not reach are black with zero flags. At
// most 256 colours are read. Gamma comes from the target options and byte swap from the source
// options.
TMaxLogPalette TColorManager::CreateColorPalette(const void* const* data, size_t dataCount, TRawPaletteFormat dataFormat,
                                                 uint32_t colorCount, bool rgb) {
    TMaxLogPalette palette;
    std::memset(&palette, 0, sizeof palette);
    palette.palVersion = 0x300;
    const uint32_t entries = colorCount < 256 ? colorCount : 256;
    palette.palNumEntries = static_cast<uint16_t>(entries);

    const bool gamma = TargetOptions.Contains(coApplyGamma);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const bool planar = dataFormat == pfPlane8Triple || dataFormat == pfPlane8Quad || dataFormat == pfPlane16Triple ||
                        dataFormat == pfPlane16Quad;
    // These comparisons rely on the enum order: the 8-bit formats come before
    // pfInterlaced16Triple, and pfPlane16Quad ends the known formats.
    const bool words = dataFormat >= pfInterlaced16Triple && dataFormat <= pfPlane16Quad;
    const bool known = dataFormat <= pfPlane16Quad;
    // Quad formats pass over a fourth sample per colour.
    const size_t stride = (dataFormat == pfInterlaced8Quad || dataFormat == pfInterlaced16Quad) ? 4 : 3;
    // Planar formats need three plane pointers, and the others need one.
    if (known && dataCount < (planar ? 3u : 1u)) RaiseConversion(gs::vxsconversionunsupported);

    auto sample = [&](const void* base, size_t index) -> uint8_t {
        if (words) {
            const uint16_t w = Word(static_cast<const uint8_t*>(base) + 2 * index);
            if (gamma) return swap ? SampleSwapScaleGamma16(w) : SampleScaleGamma16(w);
            return swap ? SampleSwapScale16(w) : SampleScale16(w);
        }
        const uint8_t v = static_cast<const uint8_t*>(base)[index];
        return gamma ? SampleGamma8(v) : SampleCopy8(v);
    };
    // Colour j of the raw data into an entry.
    auto fill = [&](tagPALETTEENTRY& e, size_t j) {
        if (planar) {
            SetEntry(e, sample(data[0], j), sample(data[1], j), sample(data[2], j));
        } else {
            const uint8_t s0 = sample(data[0], j * stride), s1 = sample(data[0], j * stride + 1),
                          s2 = sample(data[0], j * stride + 2);
            if (rgb)
                SetEntry(e, s2, s1, s0);  // blue, green, red
            else
                SetEntry(e, s0, s1, s2);  // red, green, blue
        }
    };
    // An unknown format returns the zeroed palette, with entry count colorCount or 256.
    if (!known) return palette;
    for (uint32_t i = 0; i < entries; ++i) fill(palette.palPalEntry[i], i);

    // Index depths differ: the entries follow the indices ConvertPacked makes of the file's.
    const int sourceBits = FSourceBitsPerSample, targetBits = FTargetBitsPerSample;
    const uint32_t sourceMax = (1u << sourceBits) - 1, targetMax = (1u << targetBits) - 1;
    // When the index depths differ, target index i takes raw colour about i * sourceMax /
    // targetMax. Example: a 4-bit source into an 8-bit target gives entry i the colour of raw
    // index i / 17. Targets deeper than 8 bits keep the entries as read.
    if (targetBits <= 8 && sourceMax != targetMax) {
        auto from = [&](uint32_t i) { return WordMulDiv(static_cast<uint16_t>(i), static_cast<uint16_t>(sourceMax), static_cast<uint16_t>(targetMax)); };
        if (sourceBits > 8) {
            // Deeper indices than the record holds: each entry straight from the raw data.
            for (uint32_t i = 0; i <= targetMax; ++i) {
                const uint32_t j = from(i);
                if (j < colorCount)
                    fill(palette.palPalEntry[i], j);
                else
                    SetEntry(palette.palPalEntry[i], 0, 0, 0);
            }
        } else if (sourceMax < targetMax) {
            // Here from(i) is at most i. Going downward means the entry read has not yet been
            // overwritten by a lower target index.
            for (uint32_t i = targetMax + 1; i-- > 0;) {
                const tagPALETTEENTRY e = palette.palPalEntry[from(i)];
                palette.palPalEntry[i].peRed = e.peRed;
                palette.palPalEntry[i].peGreen = e.peGreen;
                palette.palPalEntry[i].peBlue = e.peBlue;
            }
        } else {
            // Here from(i) is at least i. Going upward reads each source entry before any higher
            // entry is overwritten.
            for (uint32_t i = 0; i <= targetMax; ++i) {
                const tagPALETTEENTRY e = palette.palPalEntry[from(i)];
                palette.palPalEntry[i].peRed = e.peRed;
                palette.palPalEntry[i].peGreen = e.peGreen;
                palette.palPalEntry[i].peBlue = e.peBlue;
            }
        }
        // Example: an 8-bit source into a 4-bit target ends with 16 entries.
        palette.palNumEntries = static_cast<uint16_t>(targetMax + 1);
    }
    return palette;
}

TMaxLogPalette TColorManager::CreateGrayscalePalette(bool minimumIsWhite) {
    TMaxLogPalette palette;
    std::memset(&palette, 0, sizeof palette);
    palette.palVersion = 0x300;
    // Depth counts all target samples and is capped at 8 bits.
    int depth = FTargetBitsPerSample * FTargetSamplesPerPixel;
    if (depth > 8) depth = 8;
    // Example: 4 bits give 16 entries of step 17, so levels 0, 17, ..., 255. With minimumIsWhite,
    // entry 0 gets 255 and entry 15 gets 0.
    const int entries = 1 << depth, upper = entries - 1, step = 255 / upper;
    const bool gamma = TargetOptions.Contains(coApplyGamma);
    for (int i = 0; i <= upper; ++i) {
        // Gamma indexes the table with 8-bit levels, so it expects a table built for 8-bit
        // samples.
        const uint8_t level = gamma ? FGammaTable[step * i] : static_cast<uint8_t>(step * i);
        SetEntry(palette.palPalEntry[minimumIsWhite ? upper - i : i], level, level, level);
    }
    palette.palNumEntries = static_cast<uint16_t>(entries);
    return palette;
}

// ---------------------------------------------------------------- RGB, BGR and grey

void TColorManager::CopyFamily(bool sourceRGB, bool targetRGB, const void* const* source, size_t sourceCount,
                               uint8_t* target, uint32_t count, uint8_t mask) {
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const bool sourceAlpha = SourceOptions.Contains(coAlpha), targetAlpha = TargetOptions.Contains(coAlpha);
    const bool copyAlpha = sourceAlpha && targetAlpha;
    // More than one pointer means planes: red, green and blue for RGB (blue, green and red for
    // BGR), then alpha.
    const bool planar = sourceCount > 1;
    if (planar && sourceCount < (copyAlpha ? 4u : 3u)) RaiseConversion(gs::vxsconversionunsupported);
    const bool gamma = TargetOptions.Contains(coApplyGamma);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const bool full = mask == 0xFF;

    // Whole rows of 8-bit samples without gamma are the raster core's row kernels.
    if (sb == 8 && tb == 8 && !planar && !gamma && full && sourceAlpha == targetAlpha) {
        const bool same = sourceRGB == targetRGB;
        const TRowLayout layout = sourceAlpha ? (same ? TRowLayout::BGRA8 : TRowLayout::RGBA8)
                                              : (same ? TRowLayout::BGR8 : TRowLayout::RGB8);
        SelectRowKernel(layout, sourceAlpha ? 32 : 24)(static_cast<const uint8_t*>(source[0]), target, count, 1);
        return;
    }

    // 16-bit samples scaled to 8 bits by the raster core's kernel, which also exchanges the
    // outer samples; when the order stays, they are exchanged back in place.
    if (sb == 16 && tb == 8 && !planar && !gamma && full && !sourceAlpha && !targetAlpha) {
        SelectScaledRowKernel(swap ? TRowLayout::RGB16BE : TRowLayout::RGB16LE, 24)(static_cast<const uint8_t*>(source[0]),
                                                                                 target, count, 1);
        // The second pass runs in place on the 8-bit target, exchanging red and blue again.
        if (sourceRGB == targetRGB) SelectRowKernel(TRowLayout::RGB8, 24)(target, target, count, 1);
        return;
    }

    const size_t sbytes = sb / 8, tbytes = tb / 8;
    TCopyPlan p{};
    if (planar) {
        const auto plane = [&](size_t i) { return static_cast<const uint8_t*>(source[i]); };
        p.Red = plane(sourceRGB ? 0 : 2);
        p.Green = plane(1);
        p.Blue = plane(sourceRGB ? 2 : 0);
        // No plane pointer is taken for alpha unless it is copied, so three planes are enough
        // then.
        p.Alpha = copyAlpha ? plane(3) : nullptr;
        p.SourceStep = sbytes;
    } else {
        const uint8_t* base = static_cast<const uint8_t*>(source[0]);
        p.Red = base + (sourceRGB ? 0 : 2) * sbytes;
        p.Green = base + sbytes;
        p.Blue = base + (sourceRGB ? 2 : 0) * sbytes;
        p.Alpha = base + 3 * sbytes;
        // The source step counts an alpha sample whenever the source has one, even when the target
        // drops it.
        p.SourceStep = (sourceAlpha ? 4 : 3) * sbytes;
    }
    p.TargetRed = (targetRGB ? 0 : 2) * tbytes;
    p.TargetBlue = (targetRGB ? 2 : 0) * tbytes;
    // A target with alpha but a source without leaves the fourth sample of each pixel as it was.
    p.TargetStep = (targetAlpha ? 4 : 3) * tbytes;
    p.CopyAlpha = copyAlpha;
    p.Manager = this;

    TCopyLoop loop;
    if (sb == 8)
        loop = tb == 8 ? PickCopy<8, 8>(gamma, swap, full) : PickCopy<8, 16>(gamma, swap, full);
    else
        loop = tb == 8 ? PickCopy<16, 8>(gamma, swap, full) : PickCopy<16, 16>(gamma, swap, full);
    loop(p, target, count, mask);
}

void TColorManager::ConvertBGRToBGR(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CopyFamily(false, false, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertBGRToRGB(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CopyFamily(false, true, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertRGBToBGR(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CopyFamily(true, false, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertRGBToRGB(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CopyFamily(true, true, source, n, static_cast<uint8_t*>(target), count, mask);
}

// The target is indexed by pixel and the source advances only for selected pixels. A source alpha
// sample is passed over and never copied.
void TColorManager::ConvertGrey(const void* const* source, size_t, void* target, uint32_t count, uint8_t mask) {
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const bool alpha = SourceOptions.Contains(coAlpha);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const uint8_t* src = static_cast<const uint8_t*>(source[0]);
    uint8_t* dst = static_cast<uint8_t*>(target);
    // The fast paths need a full mask, no alpha and an 8-bit target.
    if (!alpha && mask == 0xFF && tb == 8) {
        if (sb == 8) {
            SelectRowKernel(TRowLayout::Index8, 8)(src, dst, count, 1);
            return;
        }
        SelectScaledRowKernel(swap ? TRowLayout::Grey16BE : TRowLayout::Grey16LE, 8)(src, dst, count, 1);
        return;
    }
    // Grey plus alpha takes two samples per pixel.
    const size_t step = (alpha ? 2 : 1) * static_cast<size_t>(sb / 8);
    for (uint32_t k = 0; k < count; ++k) {
        if (!Selected(mask, k)) continue;
        if (sb == 8) {
            if (tb == 8)
                dst[k] = SampleCopy8(*src);
            else
                PutWord(dst + 2 * static_cast<size_t>(k), Widen8(*src));
        } else {
            const uint16_t w = Word(src);
            if (tb == 8)
                dst[k] = swap ? SampleSwapScale16(w) : SampleScale16(w);
            else
                PutWord(dst + 2 * static_cast<size_t>(k), swap ? SampleSwap16(w) : SampleCopy16(w));
        }
        src += step;
    }
}

// ---------------------------------------------------------------- indices and packed grey

void TColorManager::ConvertPacked(const void* const* source, size_t, void* target, uint32_t count, uint8_t mask) {
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const uint8_t* src = static_cast<const uint8_t*>(source[0]);
    uint8_t* dst = static_cast<uint8_t*>(target);
    uint32_t k = 0;  // first pixel left for the general loop
    if (mask == 0xFF && sb == tb) {
        // Whole target bytes at once: the samples of each byte in the store's order. The
        // last, partial byte goes through the general loop, so pixels past count keep theirs.
        const uint32_t perByte = 8 / sb, wholeBytes = count / perByte;
        k = wholeBytes * perByte;
        switch (sb) {
            // The 8-bit kernel converts the whole row, leaving k at count, so the function returns
            // right after the switch.
            case 8: SelectRowKernel(TRowLayout::Index8, 8)(src, dst, count, 1); break;
            case 4: PackedMSB4ToStore4(src, dst, k); break;
            case 1: PackedMSB1ToStore1(src, dst, k, true); break;
            case 2: {
                const auto& reverse = Reverse2Table();
                for (uint32_t i = 0; i < wholeBytes; ++i) dst[i] = reverse[src[i]];
                break;
            }
            default: break;
        }
    } else if (mask == 0xFF && tb == 8 && sb < 8) {
        const uint32_t perByte = 8 / sb, wholeBytes = count / perByte;
        k = wholeBytes * perByte;
        switch (sb) {
            case 1: UnpackTo8<1, uint64_t>(src, dst, wholeBytes); break;
            case 2: UnpackTo8<2, uint32_t>(src, dst, wholeBytes); break;
            case 4: {
                // The vector form converts a multiple of 32 pixels and the tables continue from
                // its last byte. Example: count 70 leaves 6, done is 64, and the table covers 35 -
                // 32 = 3 bytes, pixels 64 to 69.
                const uint32_t done = count - Unpack4Vector(src, dst, count);
                UnpackTo8<4, uint16_t>(src + done / 2, dst + done, wholeBytes - done / 2);
                break;
            }
            default: break;
        }
    }
    if (k >= count) return;
    // Scales each index between the two ranges. Example: a 1-bit source value 1 into 8 bits gives
    // 255. An 8-bit value 200 into 4 bits gives about 200 * 15 / 255, about 11.
    const uint32_t sourceMax = (1u << sb) - 1, targetMax = (1u << tb) - 1;
    // Pixels before k were all converted and consumed one sample each.
    uint64_t pos = static_cast<uint64_t>(k) * sb;
    for (; k < count; ++k) {
        if (!Selected(mask, k)) continue;
        const uint32_t value = PackedSample(src, pos, sb);
        pos += sb;
        const uint32_t scaled = WordMulDiv(static_cast<uint16_t>(value), static_cast<uint16_t>(targetMax), static_cast<uint16_t>(sourceMax));
        // 8-bit targets take one byte per pixel. Smaller targets are packed into the store's
        // order, inverted at 1 bit.
        if (tb == 8)
            dst[k] = static_cast<uint8_t>(scaled);
        else
            PutStorePixel(dst, k, tb, StoreValue(scaled, tb));
    }
}

// 16-bit indices are copied whole, or swapped word by word when the source is in the other byte
// order.
void TColorManager::ConvertIndex16(const void* const* source, size_t, void* target, uint32_t count, uint8_t mask) {
    const uint8_t* src = static_cast<const uint8_t*>(source[0]);
    uint8_t* dst = static_cast<uint8_t*>(target);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    // The memcpy reads count words, which is correct only because a full mask leaves no source
    // pixel out.
    if (!swap && mask == 0xFF) {
        std::memcpy(dst, src, static_cast<size_t>(count) * 2);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (!Selected(mask, k)) continue;
        const uint16_t w = Word(src);
        PutWord(dst + 2 * static_cast<size_t>(k), swap ? SampleSwap16(w) : SampleCopy16(w));
        src += 2;
    }
}

// Example: into an 8-bit target, 65535 gives 255 and 32768 gives about 128.
void TColorManager::ConvertIndex16ToPacked(const void* const* source, size_t, void* target, uint32_t count, uint8_t mask) {
    const int tb = FTargetBitsPerSample;
    const uint16_t targetMax = static_cast<uint16_t>((1u << tb) - 1);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const uint8_t* src = static_cast<const uint8_t*>(source[0]);
    uint8_t* dst = static_cast<uint8_t*>(target);
    for (uint32_t k = 0; k < count; ++k) {
        if (!Selected(mask, k)) continue;
        const uint16_t w = swap ? SampleSwap16(Word(src)) : SampleCopy16(Word(src));
        src += 2;
        const uint32_t value = WordMulDiv(w, targetMax, 65535);
        if (tb == 8)
            dst[k] = static_cast<uint8_t>(value);
        else
            PutStorePixel(dst, k, tb, StoreValue(value, tb));
    }
}

// Example: a 4-bit value 15 gives 65535. The word is swapped on output, so the target keeps the
// source's byte order.
void TColorManager::ConvertPackedToIndex16(const void* const* source, size_t, void* target, uint32_t count, uint8_t mask) {
    const int sb = FSourceBitsPerSample;
    const uint16_t sourceMax = static_cast<uint16_t>((1u << sb) - 1);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const uint8_t* src = static_cast<const uint8_t*>(source[0]);
    uint8_t* dst = static_cast<uint8_t*>(target);
    uint64_t pos = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (!Selected(mask, k)) continue;
        const uint32_t value = PackedSample(src, pos, sb);
        pos += sb;
        const uint16_t w = WordMulDiv(static_cast<uint16_t>(value), 65535, sourceMax);
        PutWord(dst + 2 * static_cast<size_t>(k), swap ? SampleSwap16(w) : SampleCopy16(w));
    }
}

// ---------------------------------------------------------------- CMYK

void TColorManager::CMYKFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target,
                               uint32_t count, uint8_t mask) {
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const size_t sbytes = sb / 8, tbytes = tb / 8;
    // Four planes, or four interleaved samples per pixel from the first pointer.
    TPlanes p{};
    // Four or more pointers are taken as four planes. Fewer means interleaved samples read from
    // the first pointer alone.
    if (sourceCount >= 4) {
        for (int i = 0; i < 4; ++i) p.P[i] = static_cast<const uint8_t*>(source[i]);
        p.Step = sbytes;
    } else {
        const uint8_t* base = static_cast<const uint8_t*>(source[0]);
        for (int i = 0; i < 4; ++i) p.P[i] = base + i * sbytes;
        p.Step = 4 * sbytes;
    }
    // Big-endian 16-bit files (TIFF "MM", Photoshop) are read in their byte order as the
    // other converters read them.
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const bool targetAlpha = TargetOptions.Contains(coAlpha);
    // The vector row needs interleaved 8-bit samples, a full mask and a three-sample target; any
    // other case runs the general loop.
    if (sb == 8 && tb == 8 && sourceCount < 4 && mask == 0xFF && !targetAlpha) {
        (targetRGB ? CMYKRow<true> : CMYKRow<false>)(p.P[0], target, count);
        return;
    }
    // Red and blue target offsets for the chosen order; green stays in the middle.
    const size_t tr = (targetRGB ? 0 : 2) * tbytes, tbl = (targetRGB ? 2 : 0) * tbytes;
    const size_t step = (targetAlpha ? 4 : 3) * tbytes;
    if (sb == 8 && tb == 8)
        RunCMYK<8, 8>(p, swap, target, tr, tbl, step, count, mask);
    else if (sb == 8)
        RunCMYK<8, 16>(p, swap, target, tr, tbl, step, count, mask);
    else if (tb == 8)
        RunCMYK<16, 8>(p, swap, target, tr, tbl, step, count, mask);
    else
        RunCMYK<16, 16>(p, swap, target, tr, tbl, step, count, mask);
}

void TColorManager::ConvertCMYKToBGR(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CMYKFamily(false, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertCMYKToRGB(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    CMYKFamily(true, source, n, static_cast<uint8_t*>(target), count, mask);
}

// ---------------------------------------------------------------- CIE L*a*b*

void TColorManager::LabFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target,
                              uint32_t count, uint8_t mask) {
    // Lab samples become L* in 0..100 and a*, b* around zero, then XYZ, then linear RGB with no
    // gamma. Example: 8-bit byte range L = 255 with offset a = b = 128 gives L 100 and a = b = 0.
    // So x = y = z = 1, and red, green and blue all round to 255.
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const size_t sbytes = sb / 8, tbytes = tb / 8;
    const bool planar = sourceCount > 1;
    if (planar && sourceCount < 3) RaiseConversion(gs::vxsconversionunsupported);
    TPlanes p{};
    if (planar) {
        for (int i = 0; i < 3; ++i) p.P[i] = static_cast<const uint8_t*>(source[i]);
        p.Step = sbytes;
    } else {
        const uint8_t* base = static_cast<const uint8_t*>(source[0]);
        for (int i = 0; i < 3; ++i) p.P[i] = base + i * sbytes;
        p.Step = 3 * sbytes;
    }
    const bool byteRange = SourceOptions.Contains(coLabByteRange);
    const bool chromaOffset = SourceOptions.Contains(coLabChromaOffset);
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const size_t tr = (targetRGB ? 0 : 2) * tbytes, tbl = (targetRGB ? 2 : 0) * tbytes;
    const size_t step = (TargetOptions.Contains(coAlpha) ? 4 : 3) * tbytes;

    uint8_t* dst = target;
    for (uint32_t k = 0; k < count; ++k, dst += step) {
        if (!Selected(mask, k)) continue;
        double l, a, b;
        if (sb == 8) {
            const uint8_t ls = *p.P[0], as = *p.P[1], bs = *p.P[2];
            // Byte range maps 0..255 onto 0..100; otherwise the byte is L* itself.
            l = byteRange ? ls / 2.55 : ls;
            a = chromaOffset ? as - 128 : static_cast<int8_t>(as);
            b = chromaOffset ? bs - 128 : static_cast<int8_t>(bs);
        } else {
            // 16-bit samples: L* over 0..65535 (with the byte range) or the 8-bit scale times
            // 257; a* and b* in 1/256 steps, signed or offset by 32768.
            const uint16_t ls = ReadSample<16>(p.P[0], swap), as = ReadSample<16>(p.P[1], swap),
                           bs = ReadSample<16>(p.P[2], swap);
            l = byteRange ? ls * 100.0 / 65535.0 : ls / 257.0;
            a = chromaOffset ? (as - 32768) / 256.0 : static_cast<int16_t>(as) / 256.0;
            b = chromaOffset ? (bs - 32768) / 256.0 : static_cast<int16_t>(bs) / 256.0;
        }
        for (int i = 0; i < 3; ++i) p.P[i] += p.Step;  // the fourth plane is not set (null)

        // fy is used in both branches below; the linear branch covers the darkest values, where
        // the cube form does not apply.
        const double fy = (l + 16.0) / 116.0;
        double x, y, z;
        if (l < 7.9996) {
            y = l / 903.3;
            x = a / 3893.5 + y;
            z = y - b / 1557.4;
        } else {
            const double fx = a / 500.0 + fy, fz = fy - b / 200.0;
            x = fx * fx * fx;
            y = fy * fy * fy;
            z = fz * fz * fz;
        }
        // Results outside 0..1 are clipped when rounded to bytes or words below.
        const double red = 2.998 * x - 1.458 * y - 0.541 * z;
        const double green = -0.952 * x + 1.893 * y + 0.059 * z;
        const double blue = 0.099 * x - 0.198 * y + 1.099 * z;
        if (tb == 8) {
            dst[tr] = RoundByte(255.0 * red);
            dst[1] = RoundByte(255.0 * green);
            dst[tbl] = RoundByte(255.0 * blue);
        } else if (sb == 8) {
            PutWord(dst + tr, Widen8(RoundByte(255.0 * red)));
            PutWord(dst + tbytes, Widen8(RoundByte(255.0 * green)));
            PutWord(dst + tbl, Widen8(RoundByte(255.0 * blue)));
        } else {
            PutWord(dst + tr, RoundWord(65535.0 * red));
            PutWord(dst + tbytes, RoundWord(65535.0 * green));
            PutWord(dst + tbl, RoundWord(65535.0 * blue));
        }
    }
}

void TColorManager::ConvertLabToBGR(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    LabFamily(false, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertLabToRGB(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    LabFamily(true, source, n, static_cast<uint8_t*>(target), count, mask);
}

// ---------------------------------------------------------------- YCbCr and Photo CD YCC

void TColorManager::CreateYCbCrLookup() {
    // Builds the chroma tables from the three weights. For the BT.601 weights: f0 = 1.402 (Cr to
    // red), f1 = 1.402 * 0.299 / 0.587, about 0.714 (Cr to green), f2 = 1.772 (Cb to blue), f3 =
    // 1.772 * 0.114 / 0.587, about 0.344 (Cb to green).
    double wr = FYCbCrCoefficients[0], wg = FYCbCrCoefficients[1], wb = FYCbCrCoefficients[2];
    // Weights that would divide by zero or give no numbers fall back to those of ITU-R BT.601.
    auto usable = [](double r, double g, double b) {
        return std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && g != 0.0;
    };
    float f[4] = {};
    auto factors = [&] {
        f[0] = static_cast<float>(2.0 - 2.0 * wr);
        f[1] = static_cast<float>(f[0] * wr / wg);
        f[2] = static_cast<float>(2.0 - 2.0 * wb);
        f[3] = static_cast<float>(f[2] * wb / wg);
        for (float v : f)
            if (!std::isfinite(v)) return false;
        return true;
    };
    // A zero green weight, or factors that are not finite numbers, replace all three weights for
    // this build. The stored coefficients stay as they were.
    if (!usable(wr, wg, wb) || !factors()) {
        wr = 0.299f;
        wg = 0.587f;
        wb = 0.114f;
        factors();
    }
    // The factors are kept for the 16-bit path of YCbCrFamily, which does not use the tables.
    std::memcpy(FYCbCrFactors, f, sizeof f);

    // One entry per 8-bit chroma value; YCbCrFamily indexes the tables with values in 0..255.
    FCrToRedTable.assign(256, 0);
    FCbToBlueTable.assign(256, 0);
    FCrToGreenTable.assign(256, 0);
    FCbToGreenTable.assign(256, 0);
    const bool photo = FSourceColorScheme == csPhotoYCC;
    // Entries beyond any sum that could still change a clipped result are held there, so
    // that extreme weights never overflow the integer sums.
    constexpr double kLimit = 1 << 20;
    for (int i = 0; i < 256; ++i) {
        // Photo YCC centres Cr at 137 and Cb at 156 instead of 128. Example, standard: i = 255
        // gives cr 127 and red term 127 * 1.402 = 178.05, so 178.
        const double cr = photo ? i - 137 : i - 128;
        const double cb = photo ? i - 156 : i - 128;
        FCrToRedTable[i] = RoundClamp(cr * f[0], -kLimit, kLimit);
        FCbToBlueTable[i] = RoundClamp(cb * f[2], -kLimit, kLimit);
        // The green tables hold negated terms, so each pixel only adds.
        FCrToGreenTable[i] = -RoundClamp(cr * f[1], -kLimit, kLimit);
        FCbToGreenTable[i] = -RoundClamp(cb * f[3], -kLimit, kLimit);
    }
}

void TColorManager::YCbCrFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target,
                                uint32_t count, uint8_t mask) {
    // Each pixel reads its own Y, Cb and Cr; the subsampling factors are not used here. 16-bit to
    // 16-bit is computed in floating point. Every other depth pair goes through the 8-bit tables.
    const int sb = FSourceBitsPerSample, tb = FTargetBitsPerSample;
    const size_t sbytes = sb / 8, tbytes = tb / 8;
    const bool planar = sourceCount > 1;
    if (planar && sourceCount < 3) RaiseConversion(gs::vxsconversionunsupported);
    TPlanes p{};
    if (planar) {
        for (int i = 0; i < 3; ++i) p.P[i] = static_cast<const uint8_t*>(source[i]);
        p.Step = sbytes;
    } else {
        const uint8_t* base = static_cast<const uint8_t*>(source[0]);
        for (int i = 0; i < 3; ++i) p.P[i] = base + i * sbytes;
        p.Step = 3 * sbytes;
    }
    const bool swap = SourceOptions.Contains(coNeedByteSwap);
    const bool photo = FSourceColorScheme == csPhotoYCC;
    const size_t tr = (targetRGB ? 0 : 2) * tbytes, tbl = (targetRGB ? 2 : 0) * tbytes;
    const size_t step = (TargetOptions.Contains(coAlpha) ? 4 : 3) * tbytes;
    const int32_t* crRed = FCrToRedTable.data();
    const int32_t* cbBlue = FCbToBlueTable.data();
    const int32_t* crGreen = FCrToGreenTable.data();
    const int32_t* cbGreen = FCbToGreenTable.data();

    uint8_t* dst = target;
    for (uint32_t k = 0; k < count; ++k, dst += step) {
        if (!Selected(mask, k)) continue;
        if (sb == 16 && tb == 16) {
            const uint16_t ys = ReadSample<16>(p.P[0], swap), cbs = ReadSample<16>(p.P[1], swap),
                           crs = ReadSample<16>(p.P[2], swap);
            double red, green, blue;
            if (photo) {
                const float yf = 1.3584f * ys, c1 = static_cast<float>(cbs) - 40092.0f, c2 = static_cast<float>(crs) - 35209.0f;
                blue = static_cast<double>(yf) + 2.2179 * c1;
                green = static_cast<double>(yf) - 0.9271435 * c2 - 0.4302726 * c1;
                red = static_cast<double>(yf) + 1.8215 * c2;
            } else {
                // The relation of the lookup tables at 16 bits: chroma centred on 32768.
                const double cb = cbs - 32768.0, cr = crs - 32768.0;
                red = ys + FYCbCrFactors[0] * cr;
                green = ys - FYCbCrFactors[1] * cr - FYCbCrFactors[3] * cb;
                blue = ys + FYCbCrFactors[2] * cb;
            }
            PutWord(dst + tr, RoundWord(red));
            PutWord(dst + tbytes, RoundWord(green));
            PutWord(dst + tbl, RoundWord(blue));
        } else {
            int32_t y, cb, cr;
            if (sb == 8) {
                y = *p.P[0];
                cb = *p.P[1];
                cr = *p.P[2];
            } else {
                // 16-bit samples are scaled to 8 bits first, so the chroma values stay within the
                // 256 table entries.
                y = SampleScale16(ReadSample<16>(p.P[0], swap));
                cb = SampleScale16(ReadSample<16>(p.P[1], swap));
                cr = SampleScale16(ReadSample<16>(p.P[2], swap));
            }
            // Example with BT.601 tables: Y 100, Cb 128 and Cr 200 give red 100 + 101 = 201, green
            // 100 - 51 = 49 and blue 100.
            const uint8_t blue = ClipToByte(y + cbBlue[cb]);
            const uint8_t green = ClipToByte(y + cbGreen[cb] + crGreen[cr]);
            const uint8_t red = ClipToByte(y + crRed[cr]);
            if (tb == 8) {
                dst[tr] = red;
                dst[1] = green;
                dst[tbl] = blue;
            } else {
                // A 16-bit target gets the 8-bit result times 257.
                PutWord(dst + tr, Widen8(red));
                PutWord(dst + tbytes, Widen8(green));
                PutWord(dst + tbl, Widen8(blue));
            }
        }
        for (int i = 0; i < 3; ++i) p.P[i] += p.Step;  // the fourth plane is not set (null)
    }
}

void TColorManager::ConvertYCbCrToBGR(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    YCbCrFamily(false, source, n, static_cast<uint8_t*>(target), count, mask);
}
void TColorManager::ConvertYCbCrToRGB(const void* const* source, size_t n, void* target, uint32_t count, uint8_t mask) {
    YCbCrFamily(true, source, n, static_cast<uint8_t*>(target), count, mask);
}

}  // namespace lx
