#include "core/rowkernels.h"

#include <cstring>

#include "base/bytes.h"
#include "core/lxbitmap.h"

namespace lx {

namespace {

// ---- indices and grey to 8 bits

template <int Bits>
void PackedTo8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    constexpr uint32_t perByte = 8 / Bits, mask = (1u << Bits) - 1;
    uint32_t k = 0;
    for (; k + perByte <= count; k += perByte) {
        const uint32_t b = *src++;
        for (uint32_t j = 0; j < perByte; ++j) dst[static_cast<size_t>(k + j) * step] = static_cast<uint8_t>((b >> (8 - Bits * (j + 1))) & mask);
    }
    if (k < count) {
        const uint32_t b = *src;
        for (uint32_t j = 0; k < count; ++k, ++j) dst[static_cast<size_t>(k) * step] = static_cast<uint8_t>((b >> (8 - Bits * (j + 1))) & mask);
    }
}

void Index8To8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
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
        std::memcpy(dst + static_cast<size_t>(k) * step * 6, px, 6);
    }
}
template <int W, bool BE>
void GreyAlphaTo32(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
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

// C source channels (3 or 4) in RGB(A) order (Swap) or BGR(A) order, W bytes each, to D
// destination bytes (3 or 4; a missing alpha is opaque).
template <int C, int W, bool BE, bool Swap, int D>
void ColourTo8(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    if (W == 1 && !Swap && C == D && step == 1) {
        std::memcpy(dst, src, static_cast<size_t>(count) * D);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + C * W * k;
        uint8_t* d = dst + static_cast<size_t>(k) * step * D;
        const uint8_t c0 = Hi<W, BE>(s), c1 = Hi<W, BE>(s + W), c2 = Hi<W, BE>(s + 2 * W);
        d[0] = Swap ? c2 : c0;
        d[1] = c1;
        d[2] = Swap ? c0 : c2;
        if (D == 4) d[3] = C == 4 ? Hi<W, BE>(s + 3 * W) : 255;
    }
}
template <int C, bool BE>
void Colour16To16(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t step) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + C * 2 * k;
        uint16_t px[4] = {Word<2, BE>(s + 4), Word<2, BE>(s + 2), Word<2, BE>(s), C == 4 ? Word<2, BE>(s + 6) : uint16_t{0xFFFF}};
        std::memcpy(dst + static_cast<size_t>(k) * step * 2 * C, px, 2 * C);
    }
}

}  // namespace

TRowKernel SelectRowKernel(TRowLayout layout, int targetBits) {
    switch (layout) {
        case TRowLayout::Packed1: return targetBits == 8 ? &PackedTo8<1> : nullptr;
        case TRowLayout::Packed2: return targetBits == 8 ? &PackedTo8<2> : nullptr;
        case TRowLayout::Packed4: return targetBits == 8 ? &PackedTo8<4> : nullptr;
        case TRowLayout::Index8:
            switch (targetBits) {
                case 8: return &Index8To8;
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
            return targetBits == 24 ? &ColourTo8<3, 1, true, true, 3> : targetBits == 32 ? &ColourTo8<3, 1, true, true, 4> : nullptr;
        case TRowLayout::BGR8:
            return targetBits == 24 ? &ColourTo8<3, 1, true, false, 3> : targetBits == 32 ? &ColourTo8<3, 1, true, false, 4> : nullptr;
        case TRowLayout::RGBA8: return targetBits == 32 ? &ColourTo8<4, 1, true, true, 4> : nullptr;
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
    return 0;
}

void PackedMSB1ToStore1(const uint8_t* src, uint8_t* dst, uint32_t count, bool invertIndices) {
    const uint32_t bytes = (count + 7) / 8;
    const uint8_t flip = invertIndices ? 0xFF : 0x00;
    for (uint32_t k = 0; k < bytes; ++k) dst[k] = static_cast<uint8_t>(ReverseBits(src[k]) ^ flip);
    if (count % 8) dst[bytes - 1] &= static_cast<uint8_t>((1u << (count % 8)) - 1);
}

void PackedMSB4ToStore4(const uint8_t* src, uint8_t* dst, uint32_t count) {
    const uint32_t bytes = (count + 1) / 2;
    for (uint32_t k = 0; k < bytes; ++k) dst[k] = static_cast<uint8_t>(src[k] >> 4 | src[k] << 4);
    if (count % 2) dst[bytes - 1] &= 0x0F;
}

uint8_t WidenComponent(uint32_t value, int bits) {
    if (bits >= 8) return static_cast<uint8_t>(value);
    if (bits <= 0) return 0;
    const uint32_t top = (1u << bits) - 1;
    value &= top;
    return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

TBitFieldKernel::TBitFieldKernel(int pixelBits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) : PixelBits(pixelBits) {
    const uint32_t masks[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; ++i) {
        TChannel& c = Channels[i];
        c.Mask = masks[i];
        if (c.Mask == 0) continue;
        c.Shift = __builtin_ctz(c.Mask);
        while (c.Shift + c.Length < 32 && (c.Mask >> (c.Shift + c.Length)) & 1) ++c.Length;
        if (c.Length <= 8) {
            c.Low = (1u << c.Length) - 1;
            for (uint32_t v = 0; v <= c.Low; ++v) c.Table[v] = WidenComponent(v, c.Length);
        }
    }
}

bool TBitFieldKernel::Disjoint() const {
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (Channels[i].Mask & Channels[j].Mask) return false;
    return true;
}

void TBitFieldKernel::Run(const uint8_t* src, uint8_t* dst, uint32_t count) const {
    const int bytes = PixelBits / 8;
    for (uint32_t x = 0; x < count; ++x, src += bytes, dst += 4) {
        const uint32_t v = bytes == 4 ? LoadLE32(src) : LoadLE16(src);
        dst[0] = Channels[2].Get(v);
        dst[1] = Channels[1].Get(v);
        dst[2] = Channels[0].Get(v);
        dst[3] = Channels[3].Get(v);
    }
}

}  // namespace lx
