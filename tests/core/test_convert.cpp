// Pixel-format conversion, the colour collector and the octree quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/colorfinder.h"
#include "core/colorquantizer.h"
#include "core/lxbitmap.h"
#include "tests/common/decoderharness.h"

using namespace lx;

namespace {
using test::NewBitmap;

// A 24-bit image whose pixels are the given colours, row by row.
std::unique_ptr<TLxBitmap> FromColors(const std::vector<TColor>& colors, int w) {
    // Colours fill rows left to right, and the height is the count divided by w. The count should
    // be a multiple of w: for example, 6 colours with w = 3 give a 3x2 bitmap.
    auto b = NewBitmap(pf24bit, w, static_cast<int>(colors.size()) / w);
    for (size_t i = 0; i < colors.size(); ++i) b->SetPixel(static_cast<int>(i % w), static_cast<int>(i / w), colors[i]);
    return b;
}

// Smooth gradients with noise: many colours, like a photograph.
std::unique_ptr<TLxBitmap> PhotoLike(TPixelFormat pf, int w, int h, unsigned seed = 1) {
    // Always built in 24 bits and converted at the end, so other formats come from SetPixelFormat.
    // The fixed seed makes each image reproducible.
    auto b = NewBitmap(pf24bit, w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Noise from -4 to 4. It is added to red and blue and taken from green, then clamped
            // to 0..255.
            int n = static_cast<int>(rng() % 9) - 4;
            auto clamp = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
            // Red ramps with x, green with y, and blue with x + y, offset by 64.
            b->SetPixel(x, y, MakeColor(clamp(x * 255 / w + n), clamp(y * 255 / h - n), clamp((x + y) * 127 / (w + h) + 64 + n)));
        }
    if (pf != pf24bit) b->SetPixelFormat(pf);
    return b;
}

std::vector<TColor> Pixels(TLxBitmap& b) {
    std::vector<TColor> v;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) v.push_back(b.GetPixel(x, y));
    return v;
}

std::vector<uint8_t> Bytes(TLxBitmap& b) {
    return std::vector<uint8_t>(b.BitmapData->Bits, b.BitmapData->Bits + b.GetImageSize());
}

// Repeats v in all three bytes, so Grey(16) is 0x101010.
TColor Grey(int v) { return v * 0x010101; }
}  // namespace

// ---------------------------------------------------------------- exact palettes

TEST(Convert, SameFormatKeepsEverything) {
    auto b = FromColors({0x0000FF, 0x00FF00, 0xFF0000, 0x0000FF}, 2);
    // The first conversion from three colours builds an exact palette, padded to 256 entries.
    b->SetPixelFormat(pf8bit);
    auto before = Bytes(*b);
    TColorTableArray pal = b->Palette;
    b->ExactPalette = true;
    // Asking for the current format again only clears ExactPalette, leaving the palette and the
    // bytes unchanged.
    b->SetPixelFormat(pf8bit);
    EXPECT_FALSE(b->ExactPalette);
    EXPECT_EQ(b->Palette, pal);
    EXPECT_EQ(b->PaletteCount, 256);
    EXPECT_EQ(Bytes(*b), before);
}

TEST(Convert, ExactPaletteInFirstAppearanceOrderUpToTheLimits) {
    // 15 colours fit a 4-bit palette; the 16th sends the image to the octree.
    std::vector<TColor> colors;
    // Fifteen distinct colours, with i running from 14 down to 0 so that the palette order follows
    // appearance and not value.
    for (int i = 14; i >= 0; --i) colors.push_back(MakeColor(static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 3), 9));
    std::vector<TColor> img = colors;
    img.insert(img.end(), colors.rbegin(), colors.rend());  // repeats do not add entries
    // Thirty pixels six wide make five rows. The second half repeats the colours in reverse order.
    auto b = FromColors(img, 6);
    b->SetPixelFormat(pf4bit);
    ASSERT_EQ(b->PaletteCount, 16);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(b->Palette[i], colors[i]) << i;
    // The unused sixteenth slot is zero.
    EXPECT_EQ(b->Palette[15], 0);
    EXPECT_EQ(Pixels(*b), img);
    EXPECT_FALSE(b->ExactPalette);
    auto* s4 = static_cast<TBitmapData4*>(b->BitmapData.get());
    EXPECT_EQ(s4->GetRawPixel(0, 0), 0);
    EXPECT_EQ(s4->GetRawPixel(5, 4), 0);  // the last pixel repeats the first colour

    std::vector<TColor> sixteen = colors;
    sixteen.push_back(0x123456);
    // Sixteen distinct colours cannot go in an exact 4-bit palette, so the octree picks the
    // entries.
    auto q = FromColors(sixteen, 4);
    q->SetPixelFormat(pf4bit);
    EXPECT_LE(q->PaletteCount, 16);
    EXPECT_NE(std::vector<TColor>(q->Palette.begin(), q->Palette.begin() + 15), colors) << "16 colours must be reduced";

    // 255 colours fit an 8-bit palette, 256 do not.
    std::vector<TColor> many;
    for (int i = 0; i < 255; ++i) many.push_back(MakeColor(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)));
    // 255 colours fifteen wide make 17 rows. Adding one more colour, sixteen wide, gives 16 rows.
    auto e = FromColors(many, 15);
    e->SetPixelFormat(pf8bit);
    EXPECT_EQ(e->PaletteCount, 256);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(e->Palette[i], many[i]);
    EXPECT_EQ(e->Palette[255], 0);
    EXPECT_EQ(Pixels(*e), many);
    many.push_back(0xFFFFFF);
    auto r = FromColors(many, 16);
    r->SetPixelFormat(pf8bit);
    EXPECT_NE(r->Palette[255], 0) << "the octree keeps one leaf per colour here";
    EXPECT_EQ(r->PaletteCount, 256);
}

TEST(Convert, CollectAndCountColors) {
    // Five distinct colours: 1, 2, 3, 4 and 5.
    auto b = FromColors({1, 2, 1, 3, 4, 2, 5, 5}, 4);
    std::vector<TColor> out(4, 77);
    // A limit of 3 with room for 4: a fourth colour is found, so the result is false, and the
    // buffer holds the first four in order of appearance.
    EXPECT_FALSE(b->CollectColors(3, out.data(), 4));
    EXPECT_EQ(out, (std::vector<TColor>{1, 2, 3, 4}));  // the colour too many lands in the last slot
    std::vector<TColor> all(6, 77);
    EXPECT_TRUE(b->CollectColors(5, all.data(), 6));
    // With a limit of 5 and room for 6, all five fit. The slot left over is zeroed.
    EXPECT_EQ(all, (std::vector<TColor>{1, 2, 3, 4, 5, 0}));
    // A buffer no larger than the limit is rejected with an exception.
    EXPECT_THROW(b->CollectColors(5, all.data(), 5), EZelBitMapError);
    // A limit of 0 or above the count gives the count. A limit equal to the count gives -1.
    EXPECT_EQ(b->CountColors(0), 5);
    EXPECT_EQ(b->CountColors(6), 5);
    EXPECT_EQ(b->CountColors(5), -1);
    EXPECT_EQ(PhotoLike(pf24bit, 64, 64)->CountColors(0) > 1000, true);
}

TEST(Convert, IndexedLoweringPassesThrough24Bits) {
    // 8 bits -> 1 bit: dark colours (77R + 151G + 28B <= 28159) become index 0, black.
    std::vector<TColor> img = {0x000000, 0xFFFFFF, MakeColor(110, 110, 110), MakeColor(109, 110, 110), MakeColor(0, 0, 255), MakeColor(255, 0, 0)};
    auto b = FromColors(img, 3);
    b->SetPixelFormat(pf8bit);
    b->SetPixelFormat(pf1bit);
    EXPECT_EQ(b->GetPixelFormat(), pf1bit);
    EXPECT_EQ(b->PaletteCount, 2);
    EXPECT_EQ(b->Palette[0], 0x000000);
    EXPECT_EQ(b->Palette[1], 0xFFFFFF);
    auto* s1 = static_cast<TBitmapData1*>(b->BitmapData.get());
    const bool dark[] = {true, false, false, true, true, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s1->GetRawPixel(i % 3, i / 3), dark[i]) << i;

    // 8 bits -> 4 bits with 20 colours: through 24 bits and the octree, not the old palette.
    std::vector<TColor> twenty;
    // Greys 0, 12, ..., 228. Twenty of them are too many for 4 bits.
    for (int i = 0; i < 20; ++i) twenty.push_back(Grey(i * 12));
    auto c = FromColors(twenty, 5);
    c->SetPixelFormat(pf8bit);
    c->SetPixelFormat(pf4bit);
    EXPECT_LE(c->PaletteCount, 16);
    // Leaves average grey inputs, so every palette entry and every pixel keeps equal red and
    // green.
    for (TColor p : Pixels(*c)) EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);  // still grey
}

TEST(Convert, OneBitPaletteCarriesOver) {
    auto b = NewBitmap(pf1bit, 9, 2);
    // A custom two-entry palette: going up to 4 bits keeps both entries and zeroes the other
    // fourteen.
    b->SetPalette(std::array<TColor, 2>{0x112233, 0x445566}, false, -1);
    b->SetPixel(0, 0, 0);
    b->SetPixel(8, 1, 0);
    auto before = Pixels(*b);
    b->SetPixelFormat(pf4bit);
    EXPECT_EQ(b->PaletteCount, 16);
    EXPECT_EQ(b->Palette[0], 0x112233);
    EXPECT_EQ(b->Palette[1], 0x445566);
    for (int i = 2; i < 16; ++i) EXPECT_EQ(b->Palette[i], 0);
    EXPECT_EQ(Pixels(*b), before);

    auto c = NewBitmap(pf1bit, 9, 2);
    c->SetPixel(3, 1, 0);
    auto px = Pixels(*c);
    // The default 1-bit palette goes to 8 bits with PaletteCount staying 2.
    c->SetPixelFormat(pf8bit);
    EXPECT_EQ(c->PaletteCount, 2);
    EXPECT_EQ(Pixels(*c), px);
    // Pixel (3, 1), set to black, is stored as index 0. Pixel (0, 0) was never set and reads index
    // 1.
    EXPECT_EQ(c->BitmapData->Bits[9 + 3], 0);
    EXPECT_EQ(c->BitmapData->Bits[0], 1);
}

TEST(Convert, EmptyBitmapsBuildNoPaletteExceptOneBit) {
    for (TPixelFormat pf : {pf4bit, pf8bit}) {
        TLxBitmap b;
        // A zero-width bitmap takes the indexed format but gets no palette entries.
        b.SetWidth(0);
        b.SetPixelFormat(pf);
        EXPECT_EQ(b.GetPixelFormat(), pf);
        EXPECT_EQ(b.PaletteCount, 0);
    }
    TLxBitmap b;
    // Even with no pixels, 1 bit gets the black and white pair.
    b.SetPixelFormat(pf1bit);
    EXPECT_EQ(b.PaletteCount, 2);
    EXPECT_EQ(b.Palette[1], 0xFFFFFF);
}

TEST(Convert, DirectCopiesAndWideFormats) {
    auto b = NewBitmap(pf32bit, 3, 2);
    // Each 32-bit pixel gets alpha 7 and blue i * 40.
    for (int i = 0; i < 6; ++i) b->BitmapData->Bits[i * 4 + 3] = 7, b->BitmapData->Bits[i * 4] = static_cast<uint8_t>(i * 40);
    b->SetAlpha(9);
    EXPECT_TRUE(b->AlphaChannel);
    b->SetPixelFormat(pf24bit);
    EXPECT_FALSE(b->AlphaChannel);
    // At 3 bytes per pixel, byte 3 is pixel 1's blue, 40. This shows the alpha bytes were dropped,
    // not copied.
    EXPECT_EQ(b->BitmapData->Bits[3], 40);
    b->SetPixelFormat(pf32bit);
    for (int i = 0; i < 6; ++i) {
        // Going back up to 32 bits writes opaque alpha, not the old 7 or 9.
        EXPECT_EQ(b->BitmapData->Bits[i * 4 + 3], 255);
        EXPECT_EQ(b->BitmapData->Bits[i * 4], i * 40);
    }

    auto w = NewBitmap(pf48bit, 1, 1);
    static_cast<TBitmapData48*>(w->BitmapData.get())->SetRawPixel(0, 0, Pixel48{0x12FF, 0x3400, 0xAB01});
    w->SetPixelFormat(pf24bit);
    // Each 16-bit channel keeps its high byte: 0xAB01 gives 0xAB, and 0x12FF gives 0x12 with no
    // rounding up.
    EXPECT_EQ(w->GetPixel(0, 0), MakeColor(0xAB, 0x34, 0x12));
    auto v = NewBitmap(pf64bit, 1, 1);
    static_cast<TBitmapData64*>(v->BitmapData.get())->SetRawPixel(0, 0, Pixel64{0x0102, 0x0304, 0xFF05, 0});
    v->SetPixelFormat(pf24bit);
    // The same rule for 64 bits: 0xFF05 gives 0xFF, and the fourth field does not reach the
    // colour.
    EXPECT_EQ(v->GetPixel(0, 0), MakeColor(0xFF, 0x03, 0x01));
}

TEST(Convert, UnsupportedOrdinalLeavesTheBitmap) {
    auto b = FromColors({1, 2, 3, 4}, 2);
    b->SetPixelFormat(pf8bit);
    auto before = Bytes(*b);
    try {
        // Ordinal 11 is not a valid TPixelFormat. The conversion must throw before touching the
        // format or the store.
        b->SetPixelFormat(static_cast<TPixelFormat>(11));
        FAIL();
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "Pixelformat not supported: Ordinal 11");
    }
    EXPECT_EQ(b->GetPixelFormat(), pf8bit);
    EXPECT_EQ(Bytes(*b), before);
}

// Every conversion between direct formats gives the colours that the stores' own
// GetPixel/SetPixel give pixel by pixel.
TEST(Convert, DirectConversionsMatchPixelByPixel) {
    const TPixelFormat direct[] = {pf1bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit, pfDevice};
    const TPixelFormat sources[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit, pfDevice};
    for (TPixelFormat from : sources) {
        // A pfDevice source is built as a 32-bit image.
        auto src = PhotoLike(from == pfDevice ? pf32bit : from, 37, 11, 5);
        for (TPixelFormat to : direct) {
            // Skips the identity case and indexed-to-1-bit, which takes the luminance path checked
            // above.
            if (to == from || (to == pf1bit && from <= pf8bit)) continue;
            // The reference is built by writing each source colour through the target store's
            // SetPixel.
            auto ref = NewBitmap(to, 37, 11);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 37; ++x) ref->SetPixel(x, y, src->GetPixel(x, y));
            TLxBitmap b;
            b.Assign(src.get());
            b.SetPixelFormat(to);
            ASSERT_EQ(b.GetPixelFormat(), ref->GetPixelFormat());
            EXPECT_EQ(Pixels(b), Pixels(*ref)) << from << " -> " << to;
            if (to != pf1bit) {
                EXPECT_EQ(Bytes(b), Bytes(*ref)) << from << " -> " << to;
            }
        }
    }
}

// ---------------------------------------------------------------- reduction

TEST(Convert, OctreePaletteInTreeOrderAndLookupThroughTheFinder) {
    // Sixteen greys 0, 16, ..., 240 in a shuffled order: with 4 colour bits each has a leaf
    // of its own, and the palette comes in tree order, ascending, not in order of appearance.
    std::vector<TColor> img;
    // The greys 0 to 240 in steps of 16, written in a shuffled order.
    for (int k : {9, 3, 15, 0, 7, 12, 1, 4, 14, 6, 10, 2, 13, 8, 5, 11}) img.push_back(Grey(k * 16));
    auto b = FromColors(img, 4);
    b->SetPixelFormat(pf4bit);
    ASSERT_EQ(b->PaletteCount, 16);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b->Palette[k], Grey(k * 16)) << k;
    EXPECT_EQ(Pixels(*b), img);
    EXPECT_EQ(b->ColorFinder->Count(), 16);
    auto* s4 = static_cast<TBitmapData4*>(b->BitmapData.get());
    // The first pixel is Grey(144), so it is stored as index 9.
    EXPECT_EQ(s4->GetRawPixel(0, 0), 9);

    // A photo to 8 bits: every pixel takes the finder's nearest entry for its lowered colour.
    auto p = PhotoLike(pf24bit, 60, 40);
    auto src = Pixels(*p);
    p->SetPixelFormat(pf8bit);
    EXPECT_GT(p->PaletteCount, 200);
    EXPECT_LE(p->PaletteCount, 256);
    EXPECT_EQ(p->ColorFinder->Count(), p->PaletteCount);
    auto* s8 = static_cast<TBitmapData8*>(p->BitmapData.get());
    for (int i = 0; i < 2400; ++i) {
        TColor c = src[static_cast<size_t>(i)];
        int r = GetRValue(c), g = GetGValue(c), bl = GetBValue(c);
        // Each channel is lowered to a multiple of 3, so 100 becomes 99, before the finder is
        // asked for the nearest entry.
        ASSERT_EQ(s8->GetRawPixel(i % 60, i / 60), p->ColorFinder->FindNearest(static_cast<uint8_t>(r - r % 3), static_cast<uint8_t>(g - g % 3), static_cast<uint8_t>(bl - bl % 3)));
    }
}

TEST(Convert, FixedReduction) {
    auto p = PhotoLike(pf24bit, 50, 30);
    auto src = Pixels(*p);
    auto q = PhotoLike(pf24bit, 50, 30);
    // rmFixed uses fixed palettes instead of the octree.
    p->ReductionMode = rmFixed;
    p->SetPixelFormat(pf8bit);
    EXPECT_EQ(p->PaletteCount, 216);
    for (int i = 0; i < 216; ++i) EXPECT_EQ(p->Palette[i], WebPalette[i]);
    q->Posterize();
    // The fixed 8-bit result must equal posterising the 24-bit image.
    EXPECT_EQ(Pixels(*p), Pixels(*q));

    q = PhotoLike(pf24bit, 50, 30);
    q->ReductionMode = rmFixed;
    q->SetPixelFormat(pf4bit);
    EXPECT_EQ(q->PaletteCount, 16);
    EXPECT_EQ(q->Palette[7], 0x808080);
    EXPECT_EQ(q->Palette[8], 0xC0C0C0);
    auto out = Pixels(*q);
    // Each pixel must be the palette entry nearest its original colour.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], q->Palette[q->NearestPaletteIndex(src[i])]);
}

TEST(Convert, PosterizeSteps) {
    // A remainder of up to 24 rounds down, from 25 on up.
    auto b = FromColors({MakeColor(24, 26, 229), MakeColor(0, 255, 76), MakeColor(77, 127, 128)}, 3);
    b->Posterize();
    EXPECT_EQ(b->GetPixel(0, 0), MakeColor(0, 51, 255));
    EXPECT_EQ(b->GetPixel(1, 0), MakeColor(0, 255, 102));
    EXPECT_EQ(b->GetPixel(2, 0), MakeColor(102, 153, 153));
}

// Fixed 8-bit reduction of a 15-bit image keeps its colours near their web-palette step;
// posterising the 15-bit store in place would cut 51 back to 48 (read as 56) and map it to black.
TEST(Convert, FixedReductionOf15BitImagesKeepsTheirColours) {
    auto b = PhotoLike(pf15bit, 40, 40);
    auto src = Pixels(*b);
    b->ReductionMode = rmFixed;
    b->SetPixelFormat(pf8bit);
    auto out = Pixels(*b);
    // The same rounding as Posterize, applied to the colours GetPixel reads from the 15-bit
    // source.
    const auto step = [](int v) { return v % 51 <= 24 ? v - v % 51 : v - v % 51 + 51; };
    for (size_t i = 0; i < out.size(); ++i) {
        TColor c = src[i];
        ASSERT_EQ(out[i], MakeColor(static_cast<uint8_t>(step(GetRValue(c))), static_cast<uint8_t>(step(GetGValue(c))), static_cast<uint8_t>(step(GetBValue(c))))) << i;
    }
}

// ---------------------------------------------------------------- octree quantiser

namespace {
std::vector<TColor> Table(const TColorQuantizer& q) {
    // At least one slot, filled with -1, so an empty tree still gets a valid buffer. The vector is
    // then trimmed to LeafCount.
    std::vector<TColor> t(static_cast<size_t>(std::max(q.LeafCount, 1)), -1);
    q.GetColorTable(t.data(), static_cast<int32_t>(t.size()));
    t.resize(static_cast<size_t>(q.LeafCount));
    return t;
}
// Red goes in bits 16-23 and blue in bits 0-7, the layout GetColorTable writes, as the red leaf
// Swapped(255, 0, 0) shows.
TColor Swapped(int r, int g, int b) { return b | g << 8 | r << 16; }
}  // namespace

TEST(Quantizer, SmallTreesWorkedByHand) {
    TColorQuantizer one(16, 4);
    auto b = FromColors({MakeColor(10, 200, 30), MakeColor(10, 200, 30)}, 2);
    // Two pixels of one colour make one leaf, which averages back to that colour.
    EXPECT_TRUE(one.ProcessImage(b.get()));
    EXPECT_EQ(Table(one), (std::vector<TColor>{Swapped(10, 200, 30)}));

    TColorQuantizer shared(16, 4);
    // With 4 colour bits, 0 and 15 share a leaf, and the average (0 + 15) / 2 gives 7.
    shared.ProcessImage(FromColors({0, Grey(15)}, 2).get());
    EXPECT_EQ(Table(shared), (std::vector<TColor>{Swapped(7, 7, 7)}));

    TColorQuantizer empty(16, 4);
    TLxBitmap none;
    // An empty bitmap succeeds but builds no tree and no leaves.
    EXPECT_TRUE(empty.ProcessImage(&none));
    EXPECT_EQ(empty.Tree, nullptr);
    EXPECT_EQ(empty.LeafCount, 0);
}

TEST(Quantizer, SeventeenColoursMergeTheNewestDeepestNode) {
    // Greys 0..240 (step 16) and then red, limit 16, 8 colour bits. Single-child nodes are
    // folded from level 7 upwards without changing the count; at level 3 the newest node is
    // red's (one child), then the one holding 224 and 240, which merges two leaves into 232.
    std::vector<TColor> img;
    for (int k = 0; k < 16; ++k) img.push_back(Grey(k * 16));
    img.push_back(MakeColor(255, 0, 0));
    TColorQuantizer q(16, 8);
    q.ProcessImage(FromColors(img, 17).get());
    std::vector<TColor> expect;
    // Expected tree order: greys 0 to 112, then red, then greys 128 to 208, then the merged 232.
    for (int k = 0; k < 8; ++k) expect.push_back(Swapped(k * 16, k * 16, k * 16));
    expect.push_back(Swapped(255, 0, 0));
    for (int k = 8; k < 14; ++k) expect.push_back(Swapped(k * 16, k * 16, k * 16));
    expect.push_back(Swapped(232, 232, 232));
    EXPECT_EQ(Table(q), expect);
}

TEST(Quantizer, ImageScanEqualsAddingEveryPixel) {
    auto b = PhotoLike(pf24bit, 120, 80, 3);
    for (int y = 0; y < 80; ++y)  // runs of one colour
        for (int x = 40; x < 70; ++x) b->SetPixel(x, y, 0x336699);
    // A limit of 5 with 8 bits forces heavy merging, so both paths must also merge in the same
    // order.
    for (auto [maxColors, bits] : {std::pair{16, 4}, std::pair{256, 8}, std::pair{5, 8}}) {
        TColorQuantizer fast(maxColors, bits), slow(maxColors, bits);
        fast.ProcessImage(b.get());
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                TColor c = b->GetPixel(x, y);
                slow.AddPixel(GetRValue(c), GetGValue(c), GetBValue(c));
            }
        EXPECT_EQ(fast.LeafCount, slow.LeafCount);
        EXPECT_EQ(Table(fast), Table(slow)) << maxColors;
    }
}

// A leaf's sums outgrow 32 bits once it holds more than 8.4 million bright pixels.
TEST(Quantizer, LargeLeavesKeepTheirAverage) {
    auto b = NewBitmap(pf24bit, 3000, 3000);
    // Every byte is 0xFF, so all nine million pixels are white. The single leaf's average must
    // still be 255.
    std::memset(b->BitmapData->Bits, 0xFF, static_cast<size_t>(b->GetImageSize()));
    TColorQuantizer q(16, 4);
    q.ProcessImage(b.get());
    EXPECT_EQ(Table(q), (std::vector<TColor>{Swapped(255, 255, 255)}));
}

// After an octree reduction, a later exact palette must not be read through the old
// reduction's lookup table.
TEST(Convert, ExactPaletteAfterAnOctreeForgetsTheOldLookup) {
    auto b = PhotoLike(pf24bit, 40, 30);
    const auto photo = Pixels(*b);
    // The octree reduction leaves the finder with entries.
    b->SetPixelFormat(pf8bit);
    ASSERT_GT(b->ColorFinder->Count(), 0);
    b->SetPixelFormat(pf24bit);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) b->SetPixel(x, y, x < 20 ? 0x204060 : 0x6080A0);
    // Only two colours, so this conversion builds an exact palette in order of appearance.
    b->SetPixelFormat(pf8bit);
    EXPECT_EQ(b->Palette[0], 0x204060);
    EXPECT_EQ(b->Palette[1], 0x6080A0);
    b->SetPixel(0, 0, 0x6080A0);
    b->SetPixel(1, 0, 0x6080A1);  // not in the palette: the nearest entry
    EXPECT_EQ(b->GetPixel(0, 0), 0x6080A0);
    EXPECT_EQ(b->GetPixel(1, 0), 0x6080A0);
    // Colours of the old photo: each takes the nearer of the two colours now in the palette.
    for (size_t i = 0; i < photo.size(); i += 37) {
        b->SetPixel(2, 0, photo[i]);
        // The expected index comes from NearestPaletteIndex over the current two-entry palette.
        ASSERT_EQ(b->GetPixel(2, 0), b->Palette[b->NearestPaletteIndex(photo[i])]) << i;
    }
}
