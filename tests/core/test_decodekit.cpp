// The raster core's part of the decode kit: the size gate, the decode memory limit,
// BeginImage and the row kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "core/lxbitmap.h"
#include "core/rowkernels.h"

using namespace lx;

// Each case runs CheckImageGeometry and, when it passes, checks the unpadded row length and that
// the image size is that row times the height. Rows are only rounded up to whole bytes: 9 pixels
// at 1 bit need 2 bytes, 3 pixels at 4 bits need 2, and 5 pixels at 15 or 16 bits need 10.
TEST(ImageGeometry, OneFormulaAndItsLimits) {
    struct Case {
        int64_t w, h;
        int bpp;
        bool ok;
        // line is the expected LineLength and is only read where ok is true.
        int64_t line;
    } cases[] = {
        {1, 1, 1, true, 1},          {9, 2, 1, true, 2},        {3, 1, 4, true, 2},
        {5, 1, 15, true, 10},        {5, 1, 16, true, 10},      {5, 1, 24, true, 15},
        {5, 1, 48, true, 30},        {5, 1, 64, true, 40},      {0, 5, 8, false, 0},
        {5, -1, 8, false, 0},        {5, 5, 12, false, 0},      {46340, 46340, 8, true, 46340},
        {46341, 46341, 8, false, 0},  // just over 2^31 - 1 bytes
        {int64_t{1} << 31, 1, 8, false, 0},
        {0x7FFFFFFF, 1, 8, true, 0x7FFFFFFF},
        {0x7FFFFFFF, 1, 64, false, 0},
        {int64_t{1} << 40, int64_t{1} << 40, 32, false, 0},
    };
    // The 46340 pair passes because 46340 squared is 2147395600 bytes, while 46341 squared is
    // 2147488281 and is refused. 0x7FFFFFFF pixels fit at 8 bits but not at 64, where the row
    // alone is eight times larger. Zero or negative sides and 12 bits per pixel fail outright.
    for (const Case& c : cases) {
        TImageGeometry g;
        EXPECT_EQ(CheckImageGeometry(c.w, c.h, c.bpp, &g), c.ok) << c.w << "x" << c.h << "@" << c.bpp;
        if (c.ok) {
            EXPECT_EQ(g.LineLength, c.line);
            EXPECT_EQ(g.ImageBytes, c.line * c.h);
        }
    }
    // StoreRowBytes rounds a row's bits up to whole bytes: 17 pixels at 1 bit are 17 bits, so 3
    // bytes, and at 4 bits they are 68 bits, so 9 bytes.
    EXPECT_EQ(StoreRowBytes(17, 1), 3);
    EXPECT_EQ(StoreRowBytes(17, 4), 9);
}

// These cases show that a claim passes when it is at most the bytes left times the third argument,
// plus the optional slack. 10320 bytes fit 10 bytes at 1032 but 10321 do not, and with nothing
// left only the slack of 100 counts.
TEST(ImageGeometry, ClaimsAgainstTheBytesLeft) {
    EXPECT_TRUE(InputCanCover(1032 * 10, 10, 1032));
    EXPECT_FALSE(InputCanCover(1032 * 10 + 1, 10, 1032));
    EXPECT_TRUE(InputCanCover(100, 0, 1032, 100));  // within the slack
    EXPECT_FALSE(InputCanCover(101, 0, 1032, 100));
    // UINT64_MAX / 4096 times 4096 is 4095 short of UINT64_MAX, so the product must be weighed
    // without wrapping. A factor of 0 covers nothing.
    EXPECT_FALSE(InputCanCover(UINT64_MAX, UINT64_MAX / 4096, 4096));
    EXPECT_TRUE(InputCanCover(UINT64_MAX, UINT64_MAX, 1));
    EXPECT_FALSE(InputCanCover(1, 100, 0));
}

// TDecodeMemoryLimit lowers the value DecodeMemoryLimit reports for as long as the scope lasts,
// and the default comes back when the scope ends.
TEST(DecodeBudget, ChargesAgainstTheThreadsLimit) {
    EXPECT_EQ(DecodeMemoryLimit(), kDefaultDecodeMemoryLimit);
    {
        TDecodeMemoryLimit scope(1000);
        EXPECT_EQ(DecodeMemoryLimit(), 1000);
        TDecodeBudget budget;
        // Charges may add up to the limit exactly. 600 plus 401 would be 1001, so that charge is
        // refused and not counted, and Used stays 600. 600 plus 400 reaches exactly 1000 and
        // passes.
        EXPECT_TRUE(budget.Charge(600));
        EXPECT_FALSE(budget.Charge(401));
        EXPECT_EQ(budget.Used(), 600);
        EXPECT_TRUE(budget.Charge(400));
        // Releasing 500 leaves 500 used, so 500 fits again. A negative charge is refused, and so
        // is INT64_MAX, whose sum with the amount used would wrap.
        budget.Release(500);
        EXPECT_TRUE(budget.Charge(500));
        EXPECT_FALSE(budget.Charge(-1));
        EXPECT_FALSE(budget.Charge(INT64_MAX));
        // The gate and BeginImage honour the lowered limit too.
        EXPECT_FALSE(CheckImageGeometry(100, 11, 8));
        TLxBitmap b;
        EXPECT_THROW(b.BeginImage(pf8bit, 100, 11), EZelBitMapError);
        EXPECT_NO_THROW(b.BeginImage(pf8bit, 100, 10));
    }
    EXPECT_EQ(DecodeMemoryLimit(), kDefaultDecodeMemoryLimit);
}

// BeginImage gives a zero-filled store of the format without converting the old pixels, and a
// refused size leaves the bitmap as it was.
TEST(BeginImage, FreshStoreWithoutConversion) {
    // The bitmap starts with a set pixel, a 24-bit format and an alpha channel, so each BeginImage
    // below has old state to discard.
    TLxBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(4, 3);
    b.SetPixel(1, 1, 0x123456);
    b.SetAlphaChannel(true);
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit}) {
        b.BeginImage(pf, 7, 5);
        ASSERT_EQ(b.GetPixelFormat(), pf);
        EXPECT_EQ(b.GetWidth(), 7);
        EXPECT_EQ(b.GetHeight(), 5);
        EXPECT_FALSE(b.AlphaChannel);
        const TBitmapData& s = *b.BitmapData;
        for (int64_t i = 0; i < s.ImageBytes(); ++i) ASSERT_EQ(s.Bits[i], 0) << pf;
        // The store is filled with 0x5A after the zero check, so the next pass's check fails if
        // BeginImage hands back old bytes without clearing them.
        std::memset(s.Bits, 0x5A, static_cast<size_t>(s.ImageBytes()));
    }
    // A 1-bit store comes with a two-entry palette whose entry 1 is 0xFFFFFF.
    b.BeginImage(pf1bit, 3, 1);
    EXPECT_EQ(b.PaletteCount, 2);
    EXPECT_EQ(b.Palette[1], 0xFFFFFF);

    b.BeginImage(pf8bit, 2, 2);
    // 0x7FFFFFFF pixels at 64 bits and a negative width both throw, and the earlier 2 x 2 8-bit
    // image survives. A 0 x 0 request instead succeeds and empties the bitmap.
    EXPECT_THROW(b.BeginImage(pf64bit, 0x7FFFFFFF, 2), EZelBitMapError);
    EXPECT_THROW(b.BeginImage(pf8bit, -1, 2), EZelBitMapError);
    EXPECT_EQ(b.GetPixelFormat(), pf8bit);
    EXPECT_EQ(b.GetWidth(), 2);
    b.BeginImage(pf24bit, 0, 0);
    EXPECT_TRUE(b.GetEmpty());
}

namespace {
// Store bytes of one pixel, written out by hand for the kernel table below.
struct KernelCase {
    TRowLayout layout;
    // target is the bits per pixel the kernel writes into the store: 8, 24, 32, 48 or 64 in the
    // table.
    int target;
    std::vector<uint8_t> src;
    uint32_t count;
    std::vector<uint8_t> want;  // count pixels at step 1
};
// Packs each 16-bit word low byte first, the order the 48- and 64-bit expectations are stored in.
std::vector<uint8_t> W16(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> v;
    for (uint16_t w : words) {
        v.push_back(static_cast<uint8_t>(w));
        v.push_back(static_cast<uint8_t>(w >> 8));
    }
    return v;
}
}  // namespace

// The table shows these rules. Packed sources unpack with the first pixel in the highest bits.
// 16-bit values keep only their high byte for 8-bit targets. Grey and index values are copied into
// all three colour bytes. RGB sources are stored as B, G, R. 32-bit targets without source alpha
// get 255. For example, RGB16BE bytes 1 to 6 become the stored words 0x0506, 0x0304, 0x0102.
TEST(RowKernels, EveryLayoutToEveryTarget) {
    const std::vector<KernelCase> cases = {
        {TRowLayout::Packed1, 8, {0xA5, 0x80}, 9, {1, 0, 1, 0, 0, 1, 0, 1, 1}},
        {TRowLayout::Packed2, 8, {0x1B, 0xC0}, 5, {0, 1, 2, 3, 3}},
        {TRowLayout::Packed4, 8, {0x3C, 0x70}, 3, {3, 12, 7}},
        {TRowLayout::Index8, 8, {9, 8, 7}, 3, {9, 8, 7}},
        {TRowLayout::Index8, 24, {9, 200}, 2, {9, 9, 9, 200, 200, 200}},
        {TRowLayout::Index8, 32, {9}, 1, {9, 9, 9, 255}},
        {TRowLayout::Grey16BE, 8, {0x12, 0x34, 0xAB, 0xCD}, 2, {0x12, 0xAB}},
        {TRowLayout::Grey16LE, 8, {0x12, 0x34}, 1, {0x34}},
        {TRowLayout::Grey16BE, 24, {0x12, 0x34}, 1, {0x12, 0x12, 0x12}},
        {TRowLayout::Grey16BE, 32, {0x12, 0x34}, 1, {0x12, 0x12, 0x12, 255}},
        {TRowLayout::Grey16BE, 48, {0x12, 0x34}, 1, W16({0x1234, 0x1234, 0x1234})},
        {TRowLayout::Grey16LE, 48, {0x12, 0x34}, 1, W16({0x3412, 0x3412, 0x3412})},
        {TRowLayout::GreyAlpha8, 32, {50, 60}, 1, {50, 50, 50, 60}},
        {TRowLayout::GreyAlpha16BE, 32, {1, 2, 3, 4}, 1, {1, 1, 1, 3}},
        {TRowLayout::GreyAlpha16LE, 32, {1, 2, 3, 4}, 1, {2, 2, 2, 4}},
        {TRowLayout::GreyAlpha16BE, 64, {1, 2, 3, 4}, 1, W16({0x0102, 0x0102, 0x0102, 0x0304})},
        {TRowLayout::RGB8, 24, {1, 2, 3, 4, 5, 6}, 2, {3, 2, 1, 6, 5, 4}},
        {TRowLayout::RGB8, 32, {1, 2, 3}, 1, {3, 2, 1, 255}},
        {TRowLayout::BGR8, 24, {1, 2, 3}, 1, {1, 2, 3}},
        {TRowLayout::BGR8, 32, {1, 2, 3}, 1, {1, 2, 3, 255}},
        {TRowLayout::RGBA8, 32, {1, 2, 3, 4}, 1, {3, 2, 1, 4}},
        {TRowLayout::BGRA8, 32, {1, 2, 3, 4}, 1, {1, 2, 3, 4}},
        {TRowLayout::RGB16BE, 24, {1, 0, 2, 0, 3, 0}, 1, {3, 2, 1}},
        {TRowLayout::RGB16LE, 24, {0, 1, 0, 2, 0, 3}, 1, {3, 2, 1}},
        {TRowLayout::RGB16BE, 32, {1, 0, 2, 0, 3, 0}, 1, {3, 2, 1, 255}},
        {TRowLayout::RGB16BE, 48, {1, 2, 3, 4, 5, 6}, 1, W16({0x0506, 0x0304, 0x0102})},
        {TRowLayout::RGB16LE, 48, {1, 2, 3, 4, 5, 6}, 1, W16({0x0605, 0x0403, 0x0201})},
        {TRowLayout::RGBA16BE, 32, {1, 0, 2, 0, 3, 0, 4, 0}, 1, {3, 2, 1, 4}},
        {TRowLayout::RGBA16LE, 64, {1, 2, 3, 4, 5, 6, 7, 8}, 1, W16({0x0605, 0x0403, 0x0201, 0x0807})},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " to " << c.target);
        TRowKernel k = SelectRowKernel(c.layout, c.target);
        ASSERT_NE(k, nullptr);
        // SourceRowBytes must match the source bytes each case gives: 9 one-bit pixels take 2
        // bytes, and 2 RGB8 pixels take 6.
        EXPECT_EQ(SourceRowBytes(c.layout, c.count), c.src.size());
        // px is the number of bytes one target pixel takes, such as 3 for a 24-bit target or 8 for
        // a 64-bit one.
        const size_t px = c.want.size() / c.count;
        // Whole row, then every second pixel of a row twice as wide (an interlace pass),
        // with guard bytes that must stay untouched.
        std::vector<uint8_t> dst(c.want.size() + 8, 0xEE);
        k(c.src.data(), dst.data(), c.count, 1);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + c.want.size()), c.want);
        EXPECT_EQ(dst[c.want.size()], 0xEE);
        std::vector<uint8_t> wide(2 * c.want.size(), 0xEE);
        // With step 2 the kernel writes pixel i at slot 2i of the wide row, so every odd slot must
        // still hold 0xEE afterwards.
        k(c.src.data(), wide.data(), c.count, 2);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_TRUE(std::equal(c.want.begin() + i * px, c.want.begin() + (i + 1) * px, wide.begin() + 2 * i * px));
            EXPECT_EQ(wide[(2 * i + 1) * px], 0xEE);
        }
    }
    // A pair with no kernel yields nullptr, as RGBA8 into 24 bits and Packed4 into 32 do.
    EXPECT_EQ(SelectRowKernel(TRowLayout::RGBA8, 24), nullptr);
    EXPECT_EQ(SelectRowKernel(TRowLayout::Packed4, 32), nullptr);
}

// The 1- and 4-bit store rows agree with the stores' own pixel setters.
TEST(RowKernels, PackedRowsMatchTheStores) {
    // 19 one-bit pixels and 5 four-bit pixels both take 3 bytes, so one src feeds both kernels and
    // the comparisons cover exactly 3 bytes.
    const uint8_t src[3] = {0xB1, 0x6F, 0xC0};
    TLxBitmap one, four, ref1, ref4;
    one.BeginImage(pf1bit, 19, 1);
    ref1.BeginImage(pf1bit, 19, 1);
    four.BeginImage(pf4bit, 5, 1);
    ref4.BeginImage(pf4bit, 5, 1);
    PackedMSB1ToStore1(src, one.GetScanLine(0), 19, false);
    PackedMSB4ToStore4(src, four.GetScanLine(0), 5);
    auto* s1 = static_cast<TBitmapData1*>(ref1.BitmapData.get());
    auto* s4 = static_cast<TBitmapData4*>(ref4.BitmapData.get());
    // The reference rows are set pixel by pixel, reading src with the first pixel in the highest
    // bits, so each kernel must reproduce whatever bit order its store's SetRawPixel uses.
    for (int x = 0; x < 19; ++x) s1->SetRawPixel(x, 0, (src[x / 8] >> (7 - x % 8)) & 1);
    for (int x = 0; x < 5; ++x) s4->SetRawPixel(x, 0, static_cast<Nibble>((src[x / 2] >> (x % 2 ? 0 : 4)) & 15));
    EXPECT_EQ(0, std::memcmp(one.GetScanLine(0), ref1.GetScanLine(0), 3));
    EXPECT_EQ(0, std::memcmp(four.GetScanLine(0), ref4.GetScanLine(0), 3));
    // With the flag set, the 1-bit row comes out reversed within each byte and inverted, because
    // the store keeps its first pixel in the lowest bit. So 0xB1 becomes the complement of
    // ReverseBits(0xB1).
    PackedMSB1ToStore1(src, one.GetScanLine(0), 19, true);
    EXPECT_EQ(one.GetScanLine(0)[0], static_cast<uint8_t>(~ReverseBits(0xB1)));
    EXPECT_EQ(one.GetScanLine(0)[2], 0x04);  // 1 1 0 inverted, first pixel lowest, cut to 3 pixels
}

// WidenComponent scales an n-bit value to 8 bits, with the maximum mapping to 255. 16 at 5 bits
// gives 132: 16 shifted left 3 is 128, and its top bits, 16 >> 2 = 4, are repeated below.
TEST(RowKernels, BitFieldsWidenAndCut) {
    EXPECT_EQ(WidenComponent(31, 5), 255);
    EXPECT_EQ(WidenComponent(16, 5), 132);
    EXPECT_EQ(WidenComponent(1, 1), 255);
    EXPECT_EQ(WidenComponent(0xAB, 8), 0xAB);
    // 5-6-5 in 16 bits; 10-10-10-2 in 32 bits.
    TBitFieldKernel k565(16, 0xF800, 0x07E0, 0x001F, 0);
    EXPECT_TRUE(k565.Disjoint());
    uint8_t px16[2];
    // Red 31, green 32 and blue 1 are packed as 5-6-5 and stored little-endian. The output comes
    // in B, G, R, A order, with alpha 0 because its mask is 0.
    StoreLE16(px16, static_cast<uint16_t>(31 << 11 | 32 << 5 | 1));
    uint8_t out[4];
    k565.Run(px16, out, 1);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[1], WidenComponent(32, 6));
    EXPECT_EQ(out[0], WidenComponent(1, 5));
    EXPECT_EQ(out[3], 0);
    TBitFieldKernel k1010(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    uint8_t px32[4];
    // Fields wider than 8 bits keep their top 8: green 0x200 at 10 bits gives 0x80, and blue 0x0FF
    // gives 0x3F. The 2-bit alpha of 2 is widened like any narrow field.
    StoreLE32(px32, 0x3FFu << 20 | 0x200u << 10 | 0x0FFu | 2u << 30);
    k1010.Run(px32, out, 1);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(out[0], 0x3F);
    EXPECT_EQ(out[3], WidenComponent(2, 2));
    // Disjoint is false when masks share bits, here the 0x0F00 common to the first two.
    EXPECT_FALSE(TBitFieldKernel(32, 0xFF00, 0x0FF0, 0xF, 0).Disjoint());
}
