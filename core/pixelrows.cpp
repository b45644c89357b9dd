#include "core/pixelrows.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define LX_PIXELROWS_SSSE3 1
#endif

namespace lx {

namespace {
// A component of the 48- and 64-bit stores: the 8-bit value repeated in both bytes.
uint16_t Widen16(uint8_t c) { return static_cast<uint16_t>(c * 257); }

#if defined(LX_PIXELROWS_SSSE3)
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

// The colours of the first pixels of a 24-bit (Bytes 3) or 32-bit (Bytes 4) row, four at a
// time: blue, green, red to red, green, blue and a zero byte. Returns how many were done; a
// 24-bit step reads 16 bytes, so it stops short of the row's end.
template <int Bytes>
__attribute__((target("ssse3"))) int32_t DirectColoursVector(const uint8_t* s, TColor* out, int32_t w) {
    const __m128i order = Bytes == 3 ? _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128)
                                     : _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const int32_t slack = Bytes == 3 ? 6 : 4;
    int32_t x = 0;
    for (; x + slack <= w; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<ptrdiff_t>(x) * Bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#endif

template <int Bytes>
int32_t DirectColours(const uint8_t* s, TColor* out, int32_t w) {
#if defined(LX_PIXELROWS_SSSE3)
    if (kHaveSsse3) return DirectColoursVector<Bytes>(s, out, w);
#endif
    (void)s;
    (void)out;
    (void)w;
    return 0;
}
}  // namespace

void DecodeRow(const TBitmapData& store, int32_t y, TColor* out) {
    const int32_t w = store.Width;
    const uint8_t* s = store.GetScanLine(y);
    const TColorTableArray& pal = store.Owner->Palette;
    switch (store.BitsPerPixel) {
        case 1: {
            const TColor set = pal[0], clear = pal[1];
            for (int32_t x = 0; x < w; ++x) out[x] = ((s[x >> 3] >> (x & 7)) & 1) ? set : clear;
            break;
        }
        case 4:
            for (int32_t x = 0; x < w; ++x) out[x] = pal[(x & 1) ? s[x >> 1] >> 4 : s[x >> 1] & 0x0F];
            break;
        case 8:
            for (const uint8_t i : store.Row<const uint8_t>(y)) *out++ = pal[i];
            break;
        case 15:
            for (const unsigned v : store.Row<const uint16_t>(y))
                *out++ = MakeColor(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
            break;
        case 16:
            for (const unsigned v : store.Row<const uint16_t>(y))
                *out++ = MakeColor(Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
            break;
        case 24: {
            const TPixelRow<const Pixel24> row = store.Row<const Pixel24>(y);
            for (int32_t x = DirectColours<3>(s, out, w); x < w; ++x) out[x] = MakeColor(row[x].R, row[x].G, row[x].B);
            break;
        }
        case 32: {
            const TPixelRow<const Pixel32> row = store.Row<const Pixel32>(y);
            for (int32_t x = DirectColours<4>(s, out, w); x < w; ++x) out[x] = MakeColor(row[x].R, row[x].G, row[x].B);
            break;
        }
        case 48:
            // The high byte of each little-endian word is its odd byte; reading those bytes
            // vectorises better than shifting the words of Pixel48 and Pixel64 records.
            for (int32_t x = 0; x < w; ++x, s += 6) out[x] = s[5] | s[3] << 8 | s[1] << 16;
            break;
        case 64:
            for (int32_t x = 0; x < w; ++x, s += 8) out[x] = s[5] | s[3] << 8 | s[1] << 16;
            break;
        default:
            for (int32_t x = 0; x < w; ++x) out[x] = const_cast<TBitmapData&>(store).GetPixel(x, y);
            break;
    }
}

bool EncodeDirectRow(TBitmapData& store, int32_t y, const TColor* in) {
    const int32_t w = store.Width;
    uint8_t* d = store.GetScanLine(y);
    switch (store.BitsPerPixel) {
        case 1: {
            // Whole bytes; the unused bits of a last partial byte are left as they were.
            int32_t x = 0;
            for (; x + 8 <= w; x += 8) {
                unsigned byte = 0;
                for (int k = 0; k < 8; ++k) {
                    const TColor c = in[x + k];
                    const int l = 77 * GetRValue(c) + 151 * GetGValue(c) + 28 * GetBValue(c);
                    byte |= static_cast<unsigned>(l <= 28159) << k;
                }
                d[x >> 3] = static_cast<uint8_t>(byte);
            }
            for (; x < w; ++x) {
                const TColor c = in[x];
                const int l = 77 * GetRValue(c) + 151 * GetGValue(c) + 28 * GetBValue(c);
                const uint8_t bit = static_cast<uint8_t>(1u << (x & 7));
                if (l <= 28159) d[x >> 3] |= bit;
                else d[x >> 3] &= static_cast<uint8_t>(~bit);
            }
            return true;
        }
        case 15:
            for (uint16_t& v : store.Row<uint16_t>(y)) {
                const TColor c = *in++;
                v = static_cast<uint16_t>((GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | (GetBValue(c) >> 3));
            }
            return true;
        case 16:
            for (uint16_t& v : store.Row<uint16_t>(y)) {
                const TColor c = *in++;
                v = static_cast<uint16_t>((GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | (GetBValue(c) >> 3));
            }
            return true;
        case 24:
            for (Pixel24& p : store.Row<Pixel24>(y)) {
                const TColor c = *in++;
                p = Pixel24{GetBValue(c), GetGValue(c), GetRValue(c)};
            }
            return true;
        case 32:
            for (Pixel32& p : store.Row<Pixel32>(y)) {
                const TColor c = *in++;
                p = Pixel32{GetBValue(c), GetGValue(c), GetRValue(c), 255};
            }
            return true;
        case 48:
            for (Pixel48& p : store.Row<Pixel48>(y)) {
                const TColor c = *in++;
                p.B = Widen16(GetBValue(c));
                p.G = Widen16(GetGValue(c));
                p.R = Widen16(GetRValue(c));
            }
            return true;
        case 64:
            for (Pixel64& p : store.Row<Pixel64>(y)) {
                const TColor c = *in++;
                p.B = Widen16(GetBValue(c));
                p.G = Widen16(GetGValue(c));
                p.R = Widen16(GetRValue(c));
                p.A = 65535;
            }
            return true;
        default:
            return false;
    }
}

bool CopyIndexedToDirect(const TBitmapData& source, TBitmapData& dest) {
    const int sbpp = source.BitsPerPixel, dbpp = dest.BitsPerPixel;
    if ((sbpp != 1 && sbpp != 4 && sbpp != 8) || (dbpp != 24 && dbpp != 32)) return false;
    if (source.Width != dest.Width || source.Height != dest.Height || !source.Bits || !dest.Bits) return false;
    // Each palette entry as the 4 bytes blue, green, red, alpha (alpha 255 for 32 bits).
    uint32_t table[256];
    const TColorTableArray& pal = source.Owner->Palette;
    for (int i = 0; i < 256; ++i) {
        const TColor c = pal[static_cast<size_t>(i)];
        table[i] = static_cast<uint32_t>(GetBValue(c)) | static_cast<uint32_t>(GetGValue(c)) << 8 | static_cast<uint32_t>(GetRValue(c)) << 16 |
                   (dbpp == 32 ? 0xFF000000u : 0u);
    }
    if (sbpp == 1) std::swap(table[0], table[1]);  // a set bit shows entry 0
    const int32_t w = source.Width;
    const int step = dbpp / 8;
    for (int32_t y = 0; y < source.Height; ++y) {
        const uint8_t* s = source.GetScanLine(y);
        uint8_t* d = dest.GetScanLine(y);
        auto index = [&](int32_t x) -> unsigned {
            if (sbpp == 8) return s[x];
            if (sbpp == 4) return (x & 1) ? s[x >> 1] >> 4 : s[x >> 1] & 0x0F;
            return (s[x >> 3] >> (x & 7)) & 1;
        };
        // Whole 4-byte stores; at 24 bits the fourth byte is overwritten by the next pixel,
        // and the row's last pixel is written byte by byte so that nothing lands past the row.
        int32_t x = 0;
        for (; x < w - 1; ++x) std::memcpy(d + step * x, &table[index(x)], 4);
        const uint32_t v = table[index(x)];
        std::memcpy(d + step * x, &v, static_cast<size_t>(step));
    }
    return true;
}

bool CopyRgbToOneBit(const TBitmapData& source, TBitmapData& dest) {
    const int step = source.BitsPerPixel / 8;
    if ((source.BitsPerPixel != 24 && source.BitsPerPixel != 32) || dest.BitsPerPixel != 1) return false;
    if (source.Width != dest.Width || source.Height != dest.Height || !source.Bits || !dest.Bits) return false;
    const int32_t w = source.Width;
    for (int32_t y = 0; y < source.Height; ++y) {
        const uint8_t* s = source.GetScanLine(y);
        uint8_t* d = dest.GetScanLine(y);
        for (int32_t x0 = 0; x0 < w; x0 += 8) {
            const int32_t n = w - x0 < 8 ? w - x0 : 8;
            unsigned byte = 0;
            for (int32_t k = 0; k < n; ++k) {
                const uint8_t* p = s + step * (x0 + k);
                const int l = 77 * p[2] + 151 * p[1] + 28 * p[0];  // bytes blue, green, red
                byte |= static_cast<unsigned>(l <= 28159) << k;
            }
            // The unused bits of a last partial byte keep their value, as with SetPixel.
            const unsigned keep = n == 8 ? 0u : (0xFFu << n) & 0xFFu;
            d[x0 >> 3] = static_cast<uint8_t>((d[x0 >> 3] & keep) | byte);
        }
    }
    return true;
}

}  // namespace lx
