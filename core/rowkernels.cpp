/*
 * Turns one row of file samples into store pixels through plain function pointers. SelectRowKernel
 * and SelectScaledRowKernel map a source layout and a target depth to one template instance. They
 * choose an SSE2 variant when the build allows it, and an SSSE3 variant when the running CPU also
 * has SSSE3. The vector loops handle whole blocks and hand the leftover pixels to the scalar loop
 * of the same template, so both paths write the same bytes. SourceRowBytes gives the input size of
 * a row, and TBitFieldKernel works out each mask's shift, run length and widening table once in
 * its constructor so that Run only looks them up per pixel.
 */
#include "core/rowkernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Set on x86 builds only. SwapRedBlue24 is then compiled for SSSE3 through a target attribute and
// is chosen only when kHaveSsse3 reports that instruction set on the running CPU.
#define LX_ROWKERNELS_SSSE3 1
#endif

#include "base/bytes.h"
#include "core/lxbitmap.h"

namespace lx {

namespace {

// ---- indices and grey to 8 bits

template <int Bits>
void PackedTo8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    // perByte pixels share a source byte. With Bits = 2, perByte is 4 and mask is 3, and pixel j
    // of a byte sits at shift 8 - 2 (j + 1), that is 6, 4, 2 and 0, because the first pixel is in
    // the most significant bits.
    constexpr uint32_t perByte = 8 / Bits, mask = (1u << Bits) - 1;
    uint32_t k = 0;
    for (; k + perByte <= count; k += perByte) {
        const uint32_t b = *src++;
        for (uint32_t j = 0; j < perByte; ++j) dst[static_cast<size_t>(k + j) * step] = static_cast<uint8_t>((b >> (8 - Bits * (j + 1))) & mask);
    }
    // A count that is not a multiple of perByte ends in a partial byte. Only that one more byte is
    // read, and only its leading pixels are written: count 5 at Bits 2 reads two bytes and writes
    // one pixel from the second.
    if (k < count) {
        const uint32_t b = *src;
        for (uint32_t j = 0; k < count; ++k, ++j) dst[static_cast<size_t>(k) * step] = static_cast<uint8_t>((b >> (8 - Bits * (j + 1))) & mask);
    }
}

void Index8To8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    // With destination pixels back to back, the row is a straight copy; otherwise each index lands
    // step bytes after the previous one.
    if (step == 1) {
        std::memcpy(dst, src, count);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) dst[static_cast<size_t>(k) * step] = src[k];
}

// ---- generic channel kernels: S bytes per source sample, high byte first or last

// A sample's high byte at offset o of a pixel of C channels of W bytes each.
template <int W, bool BE>
inline uint8_t Hi(const uint8_t* p) {
    // A one-byte sample is returned as is. For a two-byte sample this returns the high byte, which
    // comes first in big-endian and second in little-endian order, so the 8-bit stores keep the
    // top 8 bits without scaling.
    return W == 1 ? p[0] : (BE ? p[0] : p[1]);
}
template <int W, bool BE>
inline uint16_t Word(const uint8_t* p) {
    return BE ? LoadBE16(p) : LoadLE16(p);
}

template <int W, bool BE>
void GreyTo8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) dst[static_cast<size_t>(k) * step] = Hi<W, BE>(src + W * k);
}
template <int W, bool BE, int D>  // D = 3 or 4 destination bytes
void GreyToDirect(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t g = Hi<W, BE>(src + W * k);
        // The destination is addressed in pixels of D bytes, so step counts pixels, not bytes.
        uint8_t* d = dst + static_cast<size_t>(k) * step * D;
        d[0] = d[1] = d[2] = g;
        if (D == 4) d[3] = 255;
    }
}
template <bool BE>
void Grey16To48(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t g = Word<2, BE>(src + 2 * k);
        uint16_t px[3] = {g, g, g};
        // The three words are copied in native byte order, as the 48-bit store wants, whatever the
        // source order.
        std::memcpy(dst + static_cast<size_t>(k) * step * 6, px, 6);
    }
}
template <int W, bool BE>
void GreyAlphaTo32(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        // Grey and alpha are adjacent samples of W bytes each, so a source pixel spans 2 W bytes.
        const uint8_t* s = src + 2 * W * k;
        uint8_t* d = dst + static_cast<size_t>(k) * step * 4;
        d[0] = d[1] = d[2] = Hi<W, BE>(s);
        d[3] = Hi<W, BE>(s + W);
    }
}
template <bool BE>
void GreyAlpha16To64(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + 4 * k;
        const uint16_t g = Word<2, BE>(s);
        uint16_t px[4] = {g, g, g, Word<2, BE>(s + 2)};
        std::memcpy(dst + static_cast<size_t>(k) * step * 8, px, 8);
    }
}

#if defined(__SSE2__)
// The first and third byte of every 3-byte pixel exchanged, 16 pixels (48 bytes, three
// registers) at a time: out[j] = in[j + 2], in[j] or in[j - 2] as j mod 3 is 0, 1 or 2.
struct TSwap3Masks {
    // Each output register r has three masks, picking the bytes whose index j over all 48 bytes
    // has phase 0, 1 or 2 mod 3. Because 16 is not a multiple of 3, the phase pattern shifts from
    // register to register, so each register needs its own set.
    __m128i Next[3], Keep[3], Prev[3];
    TSwap3Masks() {
        for (int r = 0; r < 3; ++r) {
            alignas(16) uint8_t next[16], keep[16], prev[16];
            for (int i = 0; i < 16; ++i) {
                const int phase = (16 * r + i) % 3;
                next[i] = phase == 0 ? 0xFF : 0;
                keep[i] = phase == 1 ? 0xFF : 0;
                prev[i] = phase == 2 ? 0xFF : 0;
            }
            Next[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(next));
            Keep[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
            Prev[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(prev));
        }
    }
};

// Exchanges the first and third byte of the 16 pixels in a, b, c.
inline void Swap3(__m128i& a, __m128i& b, __m128i& c) {
    // Built once, on the first call, by the static local's initialization.
    static const TSwap3Masks m;
    auto select = [](__m128i next, __m128i keep, __m128i prev, int r) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(next, m.Next[r]), _mm_and_si128(keep, m.Keep[r])),
                            _mm_and_si128(prev, m.Prev[r]));
    };
    // The bytes two ahead are a shifted right by 2, with b's first two bytes brought into its top.
    // The bytes two behind need nothing from before a, since positions 0 and 1 have phases 0 and 1
    // and never take the previous byte.
    const __m128i oa = select(_mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14)), a, _mm_slli_si128(a, 2), 0);
    const __m128i ob = select(_mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14)), b,
                              _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14)), 1);
    // c takes nothing from beyond the 48 bytes, because its last two bytes, j = 46 and 47, have
    // phases 1 and 2 and are kept or taken from behind.
    const __m128i oc = select(_mm_srli_si128(c, 2), c, _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14)), 2);
    a = oa;
    b = ob;
    c = oc;
}

// Returns the pixels left over (fewer than 16).
uint32_t Swap3Vector(const uint8_t* src, uint8_t* dst, uint32_t count) {
    // All three loads precede the three stores, so src and dst may be the same row.
    for (; count >= 16; count -= 16, src += 48, dst += 48) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        Swap3(a, b, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    }
    return count;
}

// Eight 16-bit samples scaled to 8 bits (in 16-bit lanes), see Scale16.
template <bool BE>
inline __m128i Scale8Words(const uint8_t* p) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Each 16-bit lane splits into its first byte (the lane's low half) and its second byte; which
    // of the two is the sample's high byte depends on the byte order.
    const __m128i first = _mm_and_si128(w, _mm_set1_epi16(0xFF)), second = _mm_srli_epi16(w, 8);
    const __m128i high = BE ? first : second, low = BE ? second : first;
    // The compare gives all ones (-1) in lanes where low < high, so adding it subtracts one, the
    // vector form of Scale16. The lanes hold 0..255, so the signed compare is exact.
    return _mm_add_epi16(high, _mm_cmplt_epi16(low, high));
}

// The first and third byte of every 4-byte pixel exchanged, 4 pixels at a time.
uint32_t Swap4Vector(const uint8_t* src, uint8_t* dst, uint32_t count) {
    const __m128i outer = _mm_set1_epi32(0xFF), inner = _mm_set1_epi32(static_cast<int>(0xFF00FF00));
    for (; count >= 4; count -= 4, src += 16, dst += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        // Byte 0 of each 32-bit pixel moves to byte 2 and byte 2 moves to byte 0, while bytes 1
        // and 3 (green and alpha) stay.
        const __m128i o = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, outer), 16), _mm_and_si128(v, inner)),
                                       _mm_and_si128(_mm_srli_epi32(v, 16), outer));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), o);
    }
    return count;
}
#endif

// C source channels (3 or 4) in RGB(A) order (Swap) or BGR(A) order, W bytes each, to D
// destination bytes (3 or 4; a missing alpha is opaque).
template <int C, int W, bool BE, bool Swap, int D>
void ColourTo8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    // 8-bit BGR(A) going to a store of the same width is already in store order, so the row is
    // moved whole; memmove also allows dst == src.
    if (W == 1 && !Swap && C == D && step == 1) {
        std::memmove(dst, src, static_cast<size_t>(count) * D);
        return;
    }
#if defined(__SSE2__)
    if (W == 1 && Swap && C == D && step == 1) {
        // The vector helpers return the pixels left over. The scalar loop below finishes them
        // after src and dst are advanced past the finished blocks.
        const uint32_t left = C == 3 ? Swap3Vector(src, dst, count) : Swap4Vector(src, dst, count);
        src += static_cast<size_t>(count - left) * C;
        dst += static_cast<size_t>(count - left) * D;
        count = left;
    }
#endif
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + C * W * k;
        uint8_t* d = dst + static_cast<size_t>(k) * step * D;
        // Every source byte of a pixel is read before any destination byte is written, so the
        // in-place case with C == D and step 1 stays correct.
        const uint8_t c0 = Hi<W, BE>(s), c1 = Hi<W, BE>(s + W), c2 = Hi<W, BE>(s + 2 * W);
        d[0] = Swap ? c2 : c0;
        d[1] = c1;
        d[2] = Swap ? c0 : c2;
        // Without a source alpha the pixel is made opaque.
        if (D == 4) d[3] = C == 4 ? Hi<W, BE>(s + 3 * W) : 255;
    }
}
// Red and blue exchanged in whole rows of 8-bit pixels (step 1), many pixels at a
// time; the same bytes as ColourTo8.
#if defined(__SSE2__)
void SwapRedBlue32(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    // Rows with a step above 1 take the scalar path, because the vector loop writes contiguous
    // destination pixels.
    if (step != 1) return ColourTo8<4, 1, true, true, 4>(src, dst, count, step);
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
        const __m128i r = _mm_or_si128(_mm_and_si128(v, keep),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), r);
    }
    // The fewer than 4 remaining pixels go through the same scalar template the step case uses.
    ColourTo8<4, 1, true, true, 4>(src + 4 * k, dst + 4 * k, count - k, 1);
}
#endif
#if defined(LX_ROWKERNELS_SSSE3)
// Sixteen pixels (48 bytes, three registers) per step: every output register gathers its
// bytes from the input registers by shuffles, out[j] = in[3 (j / 3) + 2 - j mod 3]. All
// three loads come before the stores, so the kernel runs in place, and no load reads
// bytes a store of the step before is still writing.
struct TSwap24Shuffles {
    // Mask[r][s]: the bytes of output register r taken from input register s (0x80: none).
    alignas(16) uint8_t Mask[3][3][16] = {};
    constexpr TSwap24Shuffles() {
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 16; ++i) {
                // from is the input byte that output byte j takes. j = 0, 1, 2 read bytes 2, 1, 0;
                // j = 15 has phase 0 and reads byte 17, which is register 1, byte 1.
                const int j = 16 * r + i, from = 3 * (j / 3) + 2 - j % 3;
                // A shuffle index with the top bit set (0x80) yields zero, so ORing the shuffles
                // of the source registers builds each output byte from exactly one of them.
                for (int s = 0; s < 3; ++s) Mask[r][s][i] = from / 16 == s ? static_cast<uint8_t>(from % 16) : 0x80;
            }
    }
};
constexpr TSwap24Shuffles kSwap24;

__attribute__((target("ssse3"))) void SwapRedBlue24(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    if (step != 1) return ColourTo8<3, 1, true, true, 3>(src, dst, count, step);
    auto mask = [](int r, int s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kSwap24.Mask[r][s])); };
    // Output register 0 draws only on x and y, and register 2 only on y and z, so only seven of
    // the nine masks are loaded.
    const __m128i a0 = mask(0, 0), a1 = mask(0, 1);
    const __m128i b0 = mask(1, 0), b1 = mask(1, 1), b2 = mask(1, 2);
    const __m128i c1 = mask(2, 1), c2 = mask(2, 2);
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * k + 16));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * k + 32));
        const __m128i oa = _mm_or_si128(_mm_shuffle_epi8(x, a0), _mm_shuffle_epi8(y, a1));
        const __m128i ob = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, b0), _mm_shuffle_epi8(y, b1)), _mm_shuffle_epi8(z, b2));
        const __m128i oc = _mm_or_si128(_mm_shuffle_epi8(y, c1), _mm_shuffle_epi8(z, c2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * k), oa);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * k + 16), ob);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * k + 32), oc);
    }
    ColourTo8<3, 1, true, true, 3>(src + 3 * k, dst + 3 * k, count - k, 1);
}
// Evaluated once, during static initialization, and read by SelectRowKernel.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

template <int C, bool BE>
void Colour16To16(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + C * 2 * k;
        // Source order R G B (A) becomes B G R A in native words. For C = 3 only the first three
        // words are copied, so the 0xFFFF entry is never written.
        uint16_t px[4] = {Word<2, BE>(s + 4), Word<2, BE>(s + 2), Word<2, BE>(s), C == 4 ? Word<2, BE>(s + 6) : uint16_t{0xFFFF}};
        std::memcpy(dst + static_cast<size_t>(k) * step * 2 * C, px, 2 * C);
    }
}

// ---- 16-bit samples scaled to 8 bits as w * 255 / 65535, truncated. With w = 256 h + l the
// quotient w / 257 is h + (l - h) / 257: h, or h - 1 when l < h.

inline uint8_t Scale16(uint8_t high, uint8_t low) { return static_cast<uint8_t>(high - (low < high)); }

template <bool BE>
void Grey16Scaled(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    // hi and lo are the offsets of a sample's high and low byte within its two bytes.
    constexpr int hi = BE ? 0 : 1, lo = 1 - hi;
    uint32_t k = 0;
#if defined(__SSE2__)
    // Each step handles sixteen samples (32 bytes): two registers of eight words packed into 16
    // bytes. The values are already 0..255, so the pack's saturation never changes them.
    if (step == 1)
        for (; k + 16 <= count; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                             _mm_packus_epi16(Scale8Words<BE>(src + 2 * k), Scale8Words<BE>(src + 2 * k + 16)));
#endif
    // For example, w = 0x1211 has h = 0x12 > l = 0x11, giving 17, which matches 4625 * 255 / 65535
    // = 17.99 truncated.
    for (; k < count; ++k) dst[static_cast<size_t>(k) * step] = Scale16(src[2 * k + hi], src[2 * k + lo]);
}

template <bool BE>
void RGB16ScaledTo24(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    constexpr int hi = BE ? 0 : 1, lo = 1 - hi;
    uint32_t k = 0;
#if defined(__SSE2__)
    if (step == 1)
        for (; k + 16 <= count; k += 16) {
            const uint8_t* s = src + 6 * static_cast<size_t>(k);
            // Sixteen RGB pixels are 48 samples, or 96 bytes. Six loads of eight words are packed
            // into three registers of R G B bytes, which Swap3 then turns into B G R.
            __m128i a = _mm_packus_epi16(Scale8Words<BE>(s), Scale8Words<BE>(s + 16));
            __m128i b = _mm_packus_epi16(Scale8Words<BE>(s + 32), Scale8Words<BE>(s + 48));
            __m128i c = _mm_packus_epi16(Scale8Words<BE>(s + 64), Scale8Words<BE>(s + 80));
            Swap3(a, b, c);
            uint8_t* d = dst + 3 * static_cast<size_t>(k);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
        }
#endif
    for (; k < count; ++k) {
        const uint8_t* s = src + 6 * static_cast<size_t>(k);
        uint8_t* d = dst + 3 * static_cast<size_t>(k) * step;
        // Blue is the third sample (bytes 4 and 5), so it is scaled into the first store byte.
        d[0] = Scale16(s[4 + hi], s[4 + lo]);
        d[1] = Scale16(s[2 + hi], s[2 + lo]);
        d[2] = Scale16(s[hi], s[lo]);
    }
}

}  // namespace

TRowKernel SelectScaledRowKernel(TRowLayout layout, int targetBits) {
    switch (layout) {
        // Only the 16-bit grey layouts (to 8 bits) and the 16-bit RGB layouts (to 24 bits) have
        // scaled kernels; every other pair gives null.
        case TRowLayout::Grey16BE: return targetBits == 8 ? &Grey16Scaled<true> : nullptr;
        case TRowLayout::Grey16LE: return targetBits == 8 ? &Grey16Scaled<false> : nullptr;
        case TRowLayout::RGB16BE: return targetBits == 24 ? &RGB16ScaledTo24<true> : nullptr;
        case TRowLayout::RGB16LE: return targetBits == 24 ? &RGB16ScaledTo24<false> : nullptr;
        default: return nullptr;
    }
}

TRowKernel SelectRowKernel(TRowLayout layout, int targetBits) {
    switch (layout) {
        case TRowLayout::Packed1: return targetBits == 8 ? &PackedTo8<1> : nullptr;
        case TRowLayout::Packed2: return targetBits == 8 ? &PackedTo8<2> : nullptr;
        case TRowLayout::Packed4: return targetBits == 8 ? &PackedTo8<4> : nullptr;
        case TRowLayout::Index8:
            switch (targetBits) {
                case 8: return &Index8To8;
                // 8-bit indices taken as grey levels are copied to all three colour bytes; the
                // byte-order argument has no effect on one-byte samples.
                case 24: return &GreyToDirect<1, true, 3>;
                case 32: return &GreyToDirect<1, true, 4>;
                default: return nullptr;
            }
        case TRowLayout::Grey16BE:
        case TRowLayout::Grey16LE: {
            const bool be = layout == TRowLayout::Grey16BE;
            switch (targetBits) {
                case 8: return be ? &GreyTo8<2, true> : &GreyTo8<2, false>;
                case 24: return be ? &GreyToDirect<2, true, 3> : &GreyToDirect<2, false, 3>;
                case 32: return be ? &GreyToDirect<2, true, 4> : &GreyToDirect<2, false, 4>;
                case 48: return be ? &Grey16To48<true> : &Grey16To48<false>;
                default: return nullptr;
            }
        }
        case TRowLayout::GreyAlpha8: return targetBits == 32 ? &GreyAlphaTo32<1, true> : nullptr;
        case TRowLayout::GreyAlpha16BE:
        case TRowLayout::GreyAlpha16LE: {
            const bool be = layout == TRowLayout::GreyAlpha16BE;
            if (targetBits == 32) return be ? &GreyAlphaTo32<2, true> : &GreyAlphaTo32<2, false>;
            if (targetBits == 64) return be ? &GreyAlpha16To64<true> : &GreyAlpha16To64<false>;
            return nullptr;
        }
        case TRowLayout::RGB8:
#if defined(LX_ROWKERNELS_SSSE3)
            // Uses the SSSE3 shuffle kernel when the CPU has it. Otherwise it falls back to the
            // scalar template, which itself uses Swap3Vector in SSE2 builds.
            if (targetBits == 24 && kHaveSsse3) return &SwapRedBlue24;
#endif
            return targetBits == 24 ? &ColourTo8<3, 1, true, true, 3> : targetBits == 32 ? &ColourTo8<3, 1, true, true, 4> : nullptr;
        case TRowLayout::BGR8:
            return targetBits == 24 ? &ColourTo8<3, 1, true, false, 3> : targetBits == 32 ? &ColourTo8<3, 1, true, false, 4> : nullptr;
        case TRowLayout::RGBA8:
#if defined(__SSE2__)
            // In SSE2 builds the 32-bit swap always takes the vector kernel, whose strided case
            // falls back to the same template as below.
            if (targetBits == 32) return &SwapRedBlue32;
#endif
            return targetBits == 32 ? &ColourTo8<4, 1, true, true, 4> : nullptr;
        case TRowLayout::BGRA8: return targetBits == 32 ? &ColourTo8<4, 1, true, false, 4> : nullptr;
        case TRowLayout::RGB16BE:
        case TRowLayout::RGB16LE: {
            const bool be = layout == TRowLayout::RGB16BE;
            switch (targetBits) {
                case 24: return be ? &ColourTo8<3, 2, true, true, 3> : &ColourTo8<3, 2, false, true, 3>;
                case 32: return be ? &ColourTo8<3, 2, true, true, 4> : &ColourTo8<3, 2, false, true, 4>;
                case 48: return be ? &Colour16To16<3, true> : &Colour16To16<3, false>;
                default: return nullptr;
            }
        }
        case TRowLayout::RGBA16BE:
        case TRowLayout::RGBA16LE: {
            const bool be = layout == TRowLayout::RGBA16BE;
            if (targetBits == 32) return be ? &ColourTo8<4, 2, true, true, 4> : &ColourTo8<4, 2, false, true, 4>;
            if (targetBits == 64) return be ? &Colour16To16<4, true> : &Colour16To16<4, false>;
            return nullptr;
        }
    }
    return nullptr;
}

// The count is 64-bit so that count * 8 for wide rows cannot overflow 32 bits. Packed layouts
// round up, so 10 pixels at 1 bit take 2 bytes.
uint64_t SourceRowBytes(TRowLayout layout, uint64_t count) {
    switch (layout) {
        case TRowLayout::Packed1: return (count + 7) / 8;
        case TRowLayout::Packed2: return (count + 3) / 4;
        case TRowLayout::Packed4: return (count + 1) / 2;
        case TRowLayout::Index8: return count;
        case TRowLayout::Grey16BE:
        case TRowLayout::Grey16LE:
        case TRowLayout::GreyAlpha8: return count * 2;
        case TRowLayout::GreyAlpha16BE:
        case TRowLayout::GreyAlpha16LE: return count * 4;
        case TRowLayout::RGB8:
        case TRowLayout::BGR8: return count * 3;
        case TRowLayout::RGBA8:
        case TRowLayout::BGRA8: return count * 4;
        case TRowLayout::RGB16BE:
        case TRowLayout::RGB16LE: return count * 6;
        case TRowLayout::RGBA16BE:
        case TRowLayout::RGBA16LE: return count * 8;
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

void PackedMSB1ToStore1(const uint8_t* src, uint8_t* dst, uint32_t count, bool invertIndices) {
    const uint32_t bytes = (count + 7) / 8;
    const uint8_t flip = invertIndices ? 0xFF : 0x00;
    // Reversing a byte's bits moves the first pixel from bit 7 to bit 0. The XOR then flips every
    // index when invertIndices is set.
    for (uint32_t k = 0; k < bytes; ++k) dst[k] = static_cast<uint8_t>(ReverseBits(src[k]) ^ flip);
    // The clearing comes after the XOR so that flipped padding bits are cleared too. For example,
    // count 11 leaves 3 pixels in the last byte, which mask 0x07 keeps.
    if (count % 8) dst[bytes - 1] &= static_cast<uint8_t>((1u << (count % 8)) - 1);
}

void PackedMSB4ToStore4(const uint8_t* src, uint8_t* dst, uint32_t count) {
    const uint32_t bytes = (count + 1) / 2;
    // Swapping nibbles moves the first pixel of each pair, the high nibble in the file, into the
    // low nibble.
    for (uint32_t k = 0; k < bytes; ++k) dst[k] = static_cast<uint8_t>(src[k] >> 4 | src[k] << 4);
    // An odd count leaves the last byte's high nibble as padding, which is cleared.
    if (count % 2) dst[bytes - 1] &= 0x0F;
}

uint8_t WidenComponent(uint32_t value, int bits) {
    // Eight bits or more pass through as the low byte of value, and zero or negative widths give
    // 0.
    if (bits >= 8) return static_cast<uint8_t>(value);
    if (bits <= 0) return 0;
    const uint32_t top = (1u << bits) - 1;
    value &= top;
    // Rounded division by 2^n - 1: at 5 bits, value 16 gives (4080 + 15) / 31 = 132, and the full
    // value 31 gives 255.
    return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

TBitFieldKernel::TBitFieldKernel(int pixelBits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) : PixelBits(pixelBits) {
    const uint32_t masks[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; ++i) {
        TChannel& c = Channels[i];
        c.Mask = masks[i];
        if (c.Mask == 0) continue;
        // Shift is the mask's lowest set bit. Length then counts the run of set bits above it,
        // stopping before bit 32 so the shift stays in range; for 0xF800 that is Shift 11 and
        // Length 5.
        c.Shift = __builtin_ctz(c.Mask);
        while (c.Shift + c.Length < 32 && (c.Mask >> (c.Shift + c.Length)) & 1) ++c.Length;
        // Runs of up to 8 bits get a table of 2^Length widened values; wider runs are cut by
        // shifting in Get and leave the table empty. For 0xF800, Low is 31 and Table[31] is 255.
        if (c.Length <= 8) {
            c.Low = (1u << c.Length) - 1;
            for (uint32_t v = 0; v <= c.Low; ++v) c.Table[v] = WidenComponent(v, c.Length);
        }
    }
}

// Checks each of the six pairs of masks; an empty mask shares no bit with any other.
bool TBitFieldKernel::Disjoint() const {
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (Channels[i].Mask & Channels[j].Mask) return false;
    return true;
}

void TBitFieldKernel::Run(const uint8_t* src, uint8_t* dst, uint32_t count) const {
    // A PixelBits of 32 reads 4-byte pixels and 16 reads 2-byte ones, while dst advances 4 bytes
    // per pixel either way.
    const int bytes = PixelBits / 8;
    for (uint32_t x = 0; x < count; ++x, src += bytes, dst += 4) {
        const uint32_t v = bytes == 4 ? LoadLE32(src) : LoadLE16(src);
        // Channels hold red first, but the store wants B G R A, so blue (Channels[2]) goes to byte
        // 0.
        dst[0] = Channels[2].Get(v);
        dst[1] = Channels[1].Get(v);
        dst[2] = Channels[0].Get(v);
        dst[3] = Channels[3].Get(v);
    }
}

}  // namespace lx
