/*
 * Checks TLxBitmap's pixel stores and TColorFinder against exact byte layouts: line lengths and
 * sizes per pixel format, zero-filled and size-limited stores, how each format packs a TColor and
 * reads it back, palette mapping for indexed stores, masks, alpha, Clear, Assign and greyscale.
 * Bitmaps come from test::NewBitmap(format, width, height), and raw access casts BitmapData to the
 * format's own store class. On Linux one test also uses PresentBytes to measure which pages of a
 * 96 MiB store become resident during and after a decode scope. The expectations read TColor with
 * red in the low byte, and pixels lie in memory as blue, green, red, then alpha.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/colorfinder.h"
#include "core/lxbitmap.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"

using namespace lx;
using test::NewBitmap;

TEST(PixelStore, NewBitmapIsEmpty32Bit) {
    // A default bitmap is 32-bit with no buffer at all, rather than a zero-sized one.
    TLxBitmap b;
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    EXPECT_EQ(b.GetPixelFormat(), pf32bit);
    EXPECT_EQ(b.GetBitsPerPixel(), 32);
    EXPECT_TRUE(b.GetEmpty());
    EXPECT_EQ(b.GetImageSize(), 0);
    EXPECT_EQ(b.BitmapData->Bits, nullptr);
}

// Rows are not padded. A 24-bit row of 5 pixels takes 15 bytes, sub-byte formats round up to whole
// bytes (9 one-bit pixels take 2, 3 four-bit pixels take 2), and 15-bit pixels take 2 bytes each.
TEST(PixelStore, LineLengthsAndFormats) {
    struct Case {
        TPixelFormat pf;
        int width;
        int lineLength;
        int bpp;
    } cases[] = {
        {pf1bit, 1, 1, 1},   {pf1bit, 8, 1, 1},   {pf1bit, 9, 2, 1},   {pf4bit, 3, 2, 4},   {pf4bit, 4, 2, 4},
        {pf8bit, 5, 5, 8},   {pf15bit, 5, 10, 16}, {pf16bit, 5, 10, 16}, {pf24bit, 5, 15, 24}, {pf32bit, 5, 20, 32},
        {pf48bit, 5, 30, 48}, {pf64bit, 5, 40, 64},
    };
    for (const Case& c : cases) {
        auto b = NewBitmap(c.pf, c.width, 3);
        EXPECT_EQ(b->GetPixelFormat(), c.pf);
        EXPECT_EQ(b->BitmapData->LineLength, c.lineLength) << c.pf << " width " << c.width;
        EXPECT_EQ(b->GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(b->GetImageSize(), 3 * c.lineLength);
        // Scan line y starts y × LineLength bytes past Bits, so row 0 comes first in memory.
        EXPECT_EQ(b->GetScanLine(2), b->BitmapData->Bits + 2 * c.lineLength);
    }
    // The 15-bit store keeps 15 as its own BitsPerPixel, while the bitmap reports the 16 bits each
    // pixel occupies.
    EXPECT_EQ(NewBitmap(pf15bit, 1, 1)->BitmapData->BitsPerPixel, 15);
}

TEST(PixelStore, NewBuffersAreZeroFilled) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit}) {
        auto b = NewBitmap(pf, 37, 11);
        std::memset(b->BitmapData->Bits, 0xAB, static_cast<size_t>(b->GetImageSize()));
        // The buffer is filled with 0xAB and then resized. Every byte reading 0 shows that a
        // resize gives a new zero-filled buffer and keeps none of the old bytes.
        b->SetHeight(12);
        for (int i = 0; i < b->GetImageSize(); ++i) ASSERT_EQ(b->BitmapData->Bits[i], 0) << pf;
    }
}

#ifdef __linux__
using test::PresentBytes;

// While a decoder writes a store sized for its file's claim, the rows are made present a
// step ahead of those it reaches, down or up, and no further: a file claiming rows it does not
// hold makes present only what it writes. Once the load is over, reading rows makes present
// no more than the reader touches, and a store kept for the next picture that its last one
// left mostly absent gives its pages back rather than being written with zeros, so that a
// second load costs what the first did.
// 96 MB (a block taken from the system, whose pages come only when used).
TEST(PixelStore, OnlyTheRowsWrittenArePresent) {
    // 4096 × 24576 one-byte pixels make 100663296 bytes, and the 1000 rows written make 4096000
    // bytes.
    constexpr int32_t kWidth = 4096, kHeight = 24576, kRows = 1000;
    constexpr size_t kTotal = size_t{kWidth} * kHeight, kWritten = size_t{kWidth} * kRows;
    // A step past the rows written (a band, or as much as was written), and the huge pages
    // either end may come in.
    constexpr size_t kSlack = size_t{10} << 20;
    for (bool upwards : {false, true}) {
        SCOPED_TRACE(upwards ? "bottom-up" : "top-down");
        TLxBitmap b;
        // When upwards, the i-th row reached is counted from the bottom, so both directions write
        // the same number of rows from opposite ends.
        const auto row = [&](int32_t i) { return upwards ? kHeight - 1 - i : i; };
        size_t written = 0;
        {
            TDecodeScope decoding(&b);
            b.BeginImage(pf8bit, kWidth, kHeight);
            // Right after BeginImage, before any row is written, no more than the slack may be
            // resident.
            EXPECT_LE(PresentBytes(b.BitmapData->Bits, kTotal), kSlack);
            for (int32_t i = 0; i < kRows; ++i) std::memset(b.GetScanLine(row(i)), 1, kWidth);
            written = PresentBytes(b.BitmapData->Bits, kTotal);
            EXPECT_GE(written, kWritten);
            EXPECT_LE(written, kWritten + kSlack);
            // A row far from those: its own pages.
            std::memset(b.GetScanLine(kHeight / 2), 2, kWidth);
            // One far row may add only about its own 4096 bytes, so pages between it and the rows
            // already written must stay absent.
            EXPECT_LE(PresentBytes(b.BitmapData->Bits, kTotal), written + kWidth + kSlack);
        }
        const uint8_t* bits = b.BitmapData->Bits;
        written = PresentBytes(bits, kTotal);
        // The load is over: rows read past those written cost the pages read, one a row.
        unsigned sum = 0;
        // Rows 4000 to 8999 are 5000 rows, 5 × kWritten bytes at one page a row, and the bound
        // allows that plus 1 MiB. The zero sum shows that unwritten rows read as zeros.
        for (int32_t i = 4 * kRows; i < 9 * kRows; ++i) sum += b.GetScanLine(row(i))[0];
        EXPECT_EQ(sum, 0u);
        EXPECT_LE(PresentBytes(bits, kTotal), written + 5 * kWritten + (size_t{1} << 20));

        // The next picture of the same geometry keeps the store, its pages given back.
        {
            TDecodeScope decoding(&b);
            b.BeginImage(pf8bit, kWidth, kHeight);
            // The same format and geometry keep the very same buffer. At most 1 MiB staying
            // resident shows that the last picture's pages were given back rather than
            // overwritten.
            ASSERT_EQ(b.BitmapData->Bits, bits);
            EXPECT_LE(PresentBytes(bits, kTotal), size_t{1} << 20);
            for (int32_t i = 0; i < 10; ++i) std::memset(b.GetScanLine(row(i)), 4, kWidth);
            EXPECT_LE(PresentBytes(bits, kTotal), kSlack);
        }
        // Row 9 holds the new picture's 4, while row 10 and the middle row read 0, so nothing of
        // the first picture shows through.
        EXPECT_EQ(b.GetScanLine(row(9))[kWidth - 1], 4);
        EXPECT_EQ(b.GetScanLine(row(10))[0], 0);
        EXPECT_EQ(b.GetScanLine(kHeight / 2)[1], 0);
        // Rows cleared from a row on (a decoder whose file ended there) likewise.
        for (int32_t y = 0; y < kRows; ++y) std::memset(b.GetScanLine(y), 5, kWidth);
        b.ClearRowsFrom(10);
        EXPECT_LE(PresentBytes(bits, kTotal), kSlack);
        EXPECT_EQ(b.GetScanLine(9)[7], 5);
        EXPECT_EQ(b.GetScanLine(kRows - 1)[kWidth - 1], 0);
    }
    // A sparse store: a row's own pages only.
    TLxBitmap sparse;
    TDecodeScope decoding(&sparse);
    // With sparse set, writing one row must leave at most 1 MiB resident, a far tighter bound than
    // the 10 MiB slack.
    sparse.BeginImage(pf8bit, kWidth, kHeight, /*sparse=*/true);
    std::memset(sparse.GetScanLine(5), 1, kWidth);
    EXPECT_LE(PresentBytes(sparse.BitmapData->Bits, kTotal), size_t{1} << 20);
}
#endif

TEST(PixelStore, EmptyDimensionsHaveNoBuffer) {
    // A zero width gives no buffer even with a height. Setting the width to 4 allocates one, and a
    // zero height frees it again.
    auto b = NewBitmap(pf24bit, 0, 5);
    EXPECT_EQ(b->BitmapData->Bits, nullptr);
    EXPECT_EQ(b->GetImageSize(), 0);
    b->SetWidth(4);
    EXPECT_NE(b->BitmapData->Bits, nullptr);
    b->SetHeight(0);
    EXPECT_EQ(b->BitmapData->Bits, nullptr);
    EXPECT_EQ(b->GetImageSize(), 0);
}

TEST(PixelStore, AbsurdOrNegativeSizesAreRefusedAndLeaveAnEmptyStore) {
    struct Case {
        TPixelFormat pf;
        int w, h;
    } cases[] = {
        {pf32bit, -1, 10}, {pf32bit, 10, -1}, {pf32bit, 65536, 65536}, {pf64bit, 0x7FFFFFFF, 1},
        {pf24bit, 30000, 30000}, {pf1bit, 0x7FFFFFFF, 9},
    };
    // Each case exceeds 2147483647 bytes: 30000 × 30000 × 3 is 2700000000, and 0x7FFFFFFF one-bit
    // pixels take 268435456 bytes a row, or 2415919104 over 9 rows. Negative sides are refused as
    // well.
    for (const Case& c : cases) {
        auto b = NewBitmap(c.pf, 4, 4);
        EXPECT_THROW(b->SetSize(c.w, c.h), EZelBitMapError) << c.w << "x" << c.h;
        // A refused size leaves the store at 0 × 0 with no buffer, not at its former 4 × 4.
        EXPECT_EQ(b->GetWidth(), 0);
        EXPECT_EQ(b->GetHeight(), 0);
        EXPECT_EQ(b->BitmapData->Bits, nullptr);
        EXPECT_EQ(b->GetImageSize(), 0);
    }
    // Just under the limit of 2^31 - 1 bytes is a size rule question, not an allocation:
    // a 1-bit store of 0x7FFFFFFF x 1 needs 268435456 bytes and is allowed.
    auto ok = NewBitmap(pf8bit, 1, 1);
    // 46340 one-byte pixels in one row are 46340 bytes, far inside the limit.
    EXPECT_NO_THROW(ok->SetSize(46340, 1));
}

// 15-bit stores put red in bits 10-14, green in 5-9 and blue in 0-4 of a little-endian word.
// 16-bit stores give green bits 5-10, so green 248 is kept as 62, the word is 0x07C0 and it reads
// back as 252. 32-bit stores drop TColor's high byte and write alpha 255. 48- and 64-bit stores
// widen each byte by repeating it, so 0xAB becomes 0xABAB, and 64-bit stores write alpha 0xFFFF.
TEST(PixelStore, ColourMappingsPerFormat) {
    struct Case {
        TPixelFormat pf;
        TColor in;
        TColor out;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {pf15bit, MakeColor(0, 8, 248), MakeColor(0, 16, 255), {0x3F, 0x00}},
        {pf15bit, MakeColor(255, 0xF0, 0x08), MakeColor(255, 248, 16), {0xC1, 0x7F}},
        {pf16bit, MakeColor(0, 248, 0), MakeColor(0, 252, 0), {0xC0, 0x07}},
        {pf16bit, MakeColor(0, 255, 0), MakeColor(0, 255, 0), {0xE0, 0x07}},
        {pf16bit, MakeColor(255, 0, 255), MakeColor(255, 0, 255), {0x1F, 0xF8}},
        {pf24bit, 0x123456, 0x123456, {0x12, 0x34, 0x56}},
        {static_cast<TPixelFormat>(pf32bit), static_cast<TColor>(0x7F345678), 0x345678, {0x34, 0x56, 0x78, 0xFF}},
        {pf48bit, 0x0000AB, 0x0000AB, {0, 0, 0, 0, 0xAB, 0xAB}},
        {pf64bit, 0x010203, 0x010203, {0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        auto b = NewBitmap(c.pf, 2, 2);
        b->SetPixel(1, 1, c.in);
        EXPECT_EQ(b->GetPixel(1, 1), c.out) << "format " << c.pf;
        // In a 2-pixel row, half the line length is where pixel 1 starts, so only that pixel's
        // bytes are compared.
        const uint8_t* p = b->GetScanLine(1) + b->BitmapData->LineLength / 2;
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes) << "format " << c.pf;
    }
}

TEST(PixelStore, FifteenAndSixteenBitExpansion) {
    auto b15 = NewBitmap(pf15bit, 4, 1);
    const uint16_t comps[] = {0, 1, 30, 31};
    const uint8_t expect[] = {0, 16, 248, 255};
    for (int i = 0; i < 4; ++i) {
        // Each word carries the same value in all three fields, so it reads back as grey. The
        // values 0, 1, 30 and 31 give 0, 16, 248 and 255, which fits (v + 1) × 8 capped at 255
        // with 0 kept at 0. Green's 62 and 63 give 252 and 255 in the same way.
        uint16_t w = static_cast<uint16_t>(comps[i] << 10 | comps[i] << 5 | comps[i]);
        std::memcpy(b15->GetScanLine(0) + i * 2, &w, 2);
        EXPECT_EQ(b15->GetPixel(i, 0), expect[i] * 0x010101);
    }
    auto b16 = NewBitmap(pf16bit, 2, 1);
    uint16_t g62 = 62 << 5, g63 = 63 << 5;
    std::memcpy(b16->GetScanLine(0), &g62, 2);
    std::memcpy(b16->GetScanLine(0) + 2, &g63, 2);
    EXPECT_EQ(GetGValue(b16->GetPixel(0, 0)), 252);
    EXPECT_EQ(GetGValue(b16->GetPixel(1, 0)), 255);
}

TEST(PixelStore, OneBitThresholdAndPalette) {
    auto b = NewBitmap(pf1bit, 9, 1);
    b->Palette[0] = 0;
    b->Palette[1] = 0xFFFFFF;
    b->PaletteCount = 2;
    // L = 77R + 151G + 28B: 28159 sets the bit (dark), 28160 clears it.
    const TColor at28159 = MakeColor(0, 157, 159), at28160 = MakeColor(0, 152, 186);
    // 151 × 157 + 28 × 159 is 28159, and 151 × 152 + 28 × 186 is 28160, so these two colours sit
    // on either side of the threshold.
    b->SetPixel(0, 0, at28159);
    b->SetPixel(1, 0, at28160);
    b->SetPixel(2, 0, 0);
    b->SetPixel(3, 0, 0xFFFFFF);
    b->SetPixel(8, 0, 0);
    auto* store = static_cast<TBitmapData1*>(b->BitmapData.get());
    EXPECT_TRUE(store->GetRawPixel(0, 0));
    EXPECT_FALSE(store->GetRawPixel(1, 0));
    EXPECT_TRUE(store->GetRawPixel(2, 0));
    EXPECT_FALSE(store->GetRawPixel(3, 0));
    // Leftmost pixel in the least significant bit.
    EXPECT_EQ(b->GetScanLine(0)[0], 0x05);
    // Pixels 0 and 2 are set, giving 0x05, and pixel 8 is bit 0 of the next byte. A set bit reads
    // back as black and a clear bit as white.
    EXPECT_EQ(b->GetScanLine(0)[1], 0x01);
    EXPECT_EQ(b->GetPixel(0, 0), 0);
    EXPECT_EQ(b->GetPixel(1, 0), 0xFFFFFF);
}

TEST(PixelStore, RangeErrorsForEveryFormat) {
    // For every format, reads and writes just past either edge, and at -1, are refused, with a
    // message that names both coordinates.
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit}) {
        auto b = NewBitmap(pf, 3, 2);
        for (auto xy : {std::pair<int, int>{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) {
            try {
                b->GetPixel(xy.first, xy.second);
                ADD_FAILURE() << "no range error";
            } catch (const EZelBitMapError& e) {
                EXPECT_EQ(e.Message(), "Pixel coordinates out of range: X=" + std::to_string(xy.first) + " Y=" + std::to_string(xy.second));
            }
            EXPECT_THROW(b->SetPixel(xy.first, xy.second, 0), EZelBitMapError);
        }
    }
    TLxBitmap none;
    // Without any store the bitmap does not throw: GetPixel gives clNone, and the format reads as
    // pfCustom with 0 bits.
    none.BitmapData.reset();
    EXPECT_EQ(none.GetPixel(0, 0), clNone);
    EXPECT_EQ(none.GetPixelFormat(), pfCustom);
    EXPECT_EQ(none.GetBitsPerPixel(), 0);
}

TEST(PixelStore, RawAccessors) {
    auto b4 = NewBitmap(pf4bit, 3, 1);
    auto* s4 = static_cast<TBitmapData4*>(b4->BitmapData.get());
    s4->SetRawPixel(0, 0, 0x9);
    s4->SetRawPixel(1, 0, 0x5);
    s4->SetRawPixel(2, 0, 0xC);
    EXPECT_EQ(b4->GetScanLine(0)[0], 0x59);  // even x in the low nibble
    EXPECT_EQ(b4->GetScanLine(0)[1], 0x0C);
    EXPECT_EQ(s4->GetRawPixel(1, 0), 5);
    // x = 3 is past a width of 3, even though the high nibble of byte 1 is free.
    EXPECT_THROW(s4->SetRawPixel(3, 0, 1), EZelBitMapError);

    auto b32 = NewBitmap(pf32bit, 1, 1);
    auto* s32 = static_cast<TBitmapData32*>(b32->BitmapData.get());
    // Pixel32's fields run blue, green, red, alpha, so {1, 2, 3, 4} reads back as 0x010203 with
    // red 3 in the low byte.
    s32->SetRawPixel(0, 0, Pixel32{1, 2, 3, 4});
    Pixel32 p = s32->GetRawPixel(0, 0);
    EXPECT_EQ(p.A, 4);
    EXPECT_EQ(b32->GetPixel(0, 0), 0x010203);
}

// Rows of records over the stores' scan lines: the same bytes as the layout and the
// pixel access, written through in place; records of the wrong size and rows outside
// the store are refused.
TEST(PixelStore, RowsOfRecords) {
    auto b24 = NewBitmap(pf24bit, 3, 2);
    b24->SetPixel(2, 1, 0x123456);
    // Row<T>(y) views the scan line as width records of T over the same bytes. SetPixel's 0x123456
    // therefore shows as R 0x56 and B 0x12, and a record written through the view shows up in
    // GetPixel.
    const APixel24 row24 = b24->BitmapData->Row<Pixel24>(1);
    ASSERT_EQ(row24.size(), 3);
    EXPECT_EQ(static_cast<void*>(row24.data()), b24->GetScanLine(1));
    EXPECT_EQ(row24[2].R, 0x56);
    EXPECT_EQ(row24[2].B, 0x12);
    row24[0] = Pixel24{0x01, 0x02, 0x03};
    EXPECT_EQ(b24->GetPixel(0, 1), 0x010203);
    const TRGBTripleArray triples = b24->BitmapData->Row<TRGBTriple>(1);
    EXPECT_EQ(triples[2].rgbtRed, 0x56);

    auto b32 = NewBitmap(pf32bit, 2, 1);
    b32->SetPixel(1, 0, 0x0000FF);
    std::vector<int> alphas;
    for (const Pixel32& p : b32->BitmapData->Row<const Pixel32>(0)) alphas.push_back(p.A);
    EXPECT_EQ(alphas, (std::vector<int>{0, 255}));  // a new buffer is zero; SetPixel makes opaque
    EXPECT_EQ(b32->BitmapData->Row<TRGBQuad>(0)[1].rgbRed, 0xFF);

    auto b16 = NewBitmap(pf16bit, 2, 1);
    b16->SetPixel(1, 0, 0x0000FF);  // red in bits 11-15
    // A row of the mutable type converts to a row of const records.
    const TPixelRow<const uint16_t> words = b16->BitmapData->Row<uint16_t>(0);
    EXPECT_EQ(words[1], 0xF800);

    auto b48 = NewBitmap(pf48bit, 1, 1);
    // Only the high byte of each 16-bit component reaches the TColor: green 0x8080 gives 0x80 and
    // red 0xFFFF gives 0xFF.
    b48->BitmapData->Row<Pixel48>(0)[0] = Pixel48{0x0000, 0x8080, 0xFFFF};
    EXPECT_EQ(b48->GetPixel(0, 0), 0x0080FF);
    auto b64 = NewBitmap(pf64bit, 1, 1);
    b64->SetPixel(0, 0, 0xAB0000);
    EXPECT_EQ(b64->BitmapData->Row<Pixel64>(0)[0].B, 0xABAB);
    auto b8 = NewBitmap(pf8bit, 5, 1);
    EXPECT_EQ(b8->BitmapData->Row<uint8_t>(0).size(), 5);

    // A record whose size is not the format's pixel size is refused. Byte rows of sub-byte formats
    // are refused even when the width fills whole bytes, and so are rows outside 0 to height - 1.
    EXPECT_THROW(b24->BitmapData->Row<Pixel32>(0), EZelBitMapError);
    EXPECT_THROW(b32->BitmapData->Row<Pixel24>(0), EZelBitMapError);
    EXPECT_THROW(b16->BitmapData->Row<uint8_t>(0), EZelBitMapError);
    EXPECT_THROW(NewBitmap(pf4bit, 4, 1)->BitmapData->Row<uint8_t>(0), EZelBitMapError);
    EXPECT_THROW(NewBitmap(pf1bit, 8, 1)->BitmapData->Row<uint8_t>(0), EZelBitMapError);
    EXPECT_THROW(b24->BitmapData->Row<Pixel24>(2), EZelBitMapError);
    EXPECT_THROW(b24->BitmapData->Row<Pixel24>(-1), EZelBitMapError);
    auto none = NewBitmap(pf24bit, 0, 3);  // rows without pixels
    // A row without pixels is an empty view, not an error.
    EXPECT_TRUE(none->BitmapData->Row<Pixel24>(2).empty());
}

TEST(PixelStore, IndexedSetPixelUsesCacheFinderAndNearest) {
    auto b = NewBitmap(pf8bit, 4, 1);
    TColor pal[] = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00};
    b->SetPalette(pal, 4, false, 4);
    // A fresh store maps black through the search, even though black is not entry 0.
    b->SetPixel(0, 0, 0x000000);
    EXPECT_EQ(b->GetScanLine(0)[0], 1);
    b->SetPixel(1, 0, 0x0000F0);  // nearest: red
    EXPECT_EQ(b->GetScanLine(0)[1], 2);
    // The colour finder answers before the nearest search: point (0,0,0)'s key at entry 3.
    b->ColorFinder->SetColors(pal, 4, 4);
    auto src = NewBitmap(pf24bit, 1, 1);
    src->SetPixel(0, 0, 0x000001);  // key (0, 0, 0) after lowering
    b->ColorFinder->SetBitmap(src.get());
    // LookupIndex answers for keys of the bitmap given to SetBitmap. The pixel 0x000001 became key
    // (0, 0, 0), which the finder ties to black at index 1.
    EXPECT_EQ(b->ColorFinder->LookupIndex(0, 0, 0), 1);
    // The store's own cache is emptied, so the next SetPixel reaches the finder.
    b->InvalidatePaletteCaches();
    b->SetPixel(2, 0, 0x000002);  // lowered to (0,0,0) -> finder says 1
    EXPECT_EQ(b->GetScanLine(0)[2], 1);
    // A palette change empties the store's cache.
    TColor pal2[] = {0x000000, 0xFFFFFF};
    // White first maps to 0 under the first palette. After the palette is changed and the finder
    // cleared, the same colour maps to 1, so no earlier answer survives.
    b->SetPixel(3, 0, 0xFFFFFF);
    EXPECT_EQ(b->GetScanLine(0)[3], 0);
    b->SetPalette(pal2, 2, false, -1);
    b->ColorFinder->Clear();
    b->SetPixel(3, 0, 0xFFFFFF);
    EXPECT_EQ(b->GetScanLine(0)[3], 1);

    auto b4 = NewBitmap(pf4bit, 2, 1);
    b4->SetPalette(pal, 4, false, 4);
    // Green is entry 3 and red entry 2, with even x in the low nibble, so the byte is 2 × 16 + 3 =
    // 0x23.
    b4->SetPixel(0, 0, 0x00FF00);
    b4->SetPixel(1, 0, 0x0000FF);
    EXPECT_EQ(b4->GetScanLine(0)[0], 0x23);  // odd x keeps the even neighbour
}

TEST(PixelStore, ExactPaletteModeMapsByPosition) {
    auto b = NewBitmap(pf8bit, 2, 1);
    TColor pal[] = {0x101010, 0x202020, 0x303030};
    b->SetPalette(pal, 3, false, 3);
    b->ExactPalette = true;
    b->SetPixel(0, 0, 0x303030);
    // 0x313131 is one step from entry 2, but with ExactPalette only an exact match counts, so it
    // takes index 0 instead.
    b->SetPixel(1, 0, 0x313131);  // absent: index 0
    EXPECT_EQ(b->GetScanLine(0)[0], 2);
    EXPECT_EQ(b->GetScanLine(0)[1], 0);
}

TEST(Bitmap, PaletteOperations) {
    TLxBitmap b;
    std::array<TColor, 16> sixteen{};
    for (int i = 0; i < 16; ++i) sixteen[i] = i;
    // A 16-entry array sets the count to 16. With an explicit count only that many entries are
    // copied, which leaves Palette[5] at 777.
    b.SetPalette(sixteen, false, -1);
    EXPECT_EQ(b.PaletteCount, 16);
    b.Palette[5] = 777;
    b.SetPalette(sixteen.data(), 16, false, 5);
    EXPECT_EQ(b.PaletteCount, 5);
    EXPECT_EQ(b.Palette[5], 777);
    TColor c = 0x000080;
    // The true flag swaps red and blue, so 0x000080 is stored as 0x800000.
    b.SetPalette(&c, 1, true, 1);
    EXPECT_EQ(b.Palette[0], 0x800000);
    // A count of 17 is refused for a 16-entry source.
    EXPECT_THROW(b.SetPalette(sixteen, false, 17), EZelBitMapError);

    TMaxLogPalette lp{};
    lp.palVersion = 0x300;
    lp.palNumEntries = 16;
    for (int i = 0; i < 16; ++i) lp.palPalEntry[i] = {static_cast<uint8_t>(i), 0x22, 0x33, 0};
    b.Palette[16] = 4242;
    // The count follows palNumEntries, and entries past those copied, such as Palette[16], are
    // left as they were. An entry count of 300 is refused.
    b.SetLogPalette(&lp);
    EXPECT_EQ(b.PaletteCount, 16);
    EXPECT_EQ(b.Palette[3], 0x032233);  // byte 0 lands in bits 16-23
    EXPECT_EQ(b.Palette[16], 4242);
    lp.palNumEntries = 300;
    EXPECT_THROW(b.SetLogPalette(&lp), EZelBitMapError);
}

TEST(Bitmap, ExactAndNearestPaletteIndex) {
    TLxBitmap b;
    TColor pal[] = {0x000000, 0x0000FF, 0x00FF00, 0x0000FF};
    b.SetPalette(pal, 4, false, 4);
    // Entries 1 and 3 both hold 0x0000FF, and the first match wins. A colour not in the palette
    // gives 0, the same index as entry 0.
    EXPECT_EQ(b.ExactPaletteIndex(0x0000FF), 1);
    EXPECT_EQ(b.ExactPaletteIndex(static_cast<TColor>(0x7F00FF00)), 2);  // high byte ignored
    EXPECT_EQ(b.ExactPaletteIndex(0x123456), 0);
    // Equal distances keep the lower index.
    TColor two[] = {0x000010, 0x000030};
    b.SetPalette(two, 2, false, 2);
    // 0x000020 is 0x10 from both entries, and the tie keeps the lower index.
    EXPECT_EQ(b.NearestPaletteIndex(0x000020), 0);
    EXPECT_EQ(b.NearestPaletteIndex(0x000030), 1);
    b.PaletteCount = 0;
    EXPECT_EQ(b.NearestPaletteIndex(0x123456), 0);
}

TEST(Bitmap, ModuleFunctions) {
    // A zero divisor gives -1. 100000 × 50000 is 5000000000, beyond 32 bits, yet 500000 comes out
    // exact. -3.5 comes out as -3.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(100000, 50000, 10000), 500000);
    EXPECT_EQ(MulDiv(-7, 1, 2), -3);
    // The low and third bytes are swapped and the high byte is kept.
    EXPECT_EQ(SwapRedBlue(static_cast<TColor>(0x11223344)), static_cast<TColor>(0x11443322));
    EXPECT_EQ(ReverseBits(0x01), 0x80);
    // 0xB4 is 10110100, which reversed is 00101101, or 0x2D.
    EXPECT_EQ(ReverseBits(0xB4), 0x2D);
    EXPECT_EQ(BitsPerPixelToPixelFormat(15), pf15bit);
    // No format has 2 bits a pixel, so 2 maps to pfDevice.
    EXPECT_EQ(BitsPerPixelToPixelFormat(2), pfDevice);
    // Identical colours pass only from a tolerance of 3 upward. The cases after this fix which
    // per-channel differences pass at 3.
    EXPECT_FALSE(ColorsWithinTolerance(0x102030, 0x102030, 1));
    EXPECT_FALSE(ColorsWithinTolerance(0x102030, 0x102030, 2));
    EXPECT_TRUE(ColorsWithinTolerance(0x102030, 0x102030, 3));
    EXPECT_TRUE(ColorsWithinTolerance(MakeColor(10, 20, 30), MakeColor(12, 20, 31), 3));
    EXPECT_FALSE(ColorsWithinTolerance(MakeColor(10, 20, 30), MakeColor(13, 20, 30), 3));
    EXPECT_FALSE(ColorsWithinTolerance(MakeColor(10, 20, 30), MakeColor(10, 21, 30), 3));
    EXPECT_FALSE(ColorsWithinTolerance(MakeColor(10, 20, 30), MakeColor(10, 20, 32), 3));
    EXPECT_EQ(WebPalette[215], 0xFFFFFF);
    EXPECT_EQ(WebPalette[1], 0x330000);
    EXPECT_EQ(GreyPalette[7], 0x070707);
}

TEST(Bitmap, TransparencyMaskAlignmentAndBitOrder) {
    struct Case {
        int width;
        bool wordAlign;
        int lineLength;
    } cases[] = {{12, true, 2}, {20, true, 4}, {20, false, 3}, {9, false, 2}, {1, true, 2}};
    // wordAlign rounds each mask row up to an even byte count. 20 pixels take 3 bytes, or 4 when
    // aligned, and even 1 pixel takes 2 when aligned. The returned size covers both rows.
    for (const Case& c : cases) {
        auto b = NewBitmap(pf24bit, c.width, 2);
        b->SetPixel(0, 0, 0x00FF00);
        // Only the first pixel and the last pixel of row 1 hold the transparent green. Every other
        // pixel is black, and its bit must read 1.
        b->SetPixel(c.width - 1, 1, 0x00FF00);
        b->SetTransparentColor(0x00FF00);
        uint8_t* bits = nullptr;
        int n = b->GetTransparencyMask(0, bits, c.wordAlign, false);
        ASSERT_EQ(n, 2 * c.lineLength) << c.width;
        EXPECT_EQ(b->MaskData->LineLength, c.lineLength);
        EXPECT_EQ(bits[0] & 1, 0);  // transparent pixel cleared, leftmost in bit 0
        EXPECT_EQ(bits[0] & 2, c.width > 1 ? 2 : 0);
        int last = c.width - 1;
        // The last pixel's bit is in byte last / 8 of row 1, at bit last % 8. For width 20 that is
        // byte 2, bit 3.
        EXPECT_EQ((bits[c.lineLength + last / 8] >> (last % 8)) & 1, 0);
        // Reversed: leftmost pixel in bit 7.
        n = b->GetTransparencyMask(0, bits, c.wordAlign, true);
        EXPECT_EQ(bits[0] & 0x80, 0);
        if (c.width > 1) {
            EXPECT_EQ(bits[0] & 0x40, 0x40);
        }
    }
    // Tolerance uses ColorsWithinTolerance; the Transparent flag is not consulted.
    auto b = NewBitmap(pf24bit, 2, 1);
    b->SetPixel(0, 0, MakeColor(101, 100, 100));
    b->SetPixel(1, 0, MakeColor(110, 100, 100));
    b->TransparentColor = MakeColor(100, 100, 100);
    uint8_t* bits = nullptr;
    // Pixel 0 differs from the key by 1 and is cleared under tolerance 5. Pixel 1 differs by 10
    // and stays set, so the low two bits read 2.
    b->GetTransparencyMask(5, bits, false, false);
    EXPECT_EQ(bits[0] & 3, 2);
    TLxBitmap empty;
    bits = nullptr;
    // An empty bitmap returns 0 and leaves the pointer null.
    EXPECT_EQ(empty.GetTransparencyMask(0, bits, true, true), 0);
    EXPECT_EQ(bits, nullptr);
}

TEST(Bitmap, OpaqueMask) {
    auto b = NewBitmap(pf8bit, 10, 3);
    uint8_t* bits = nullptr;
    // 10 pixels take 2 unpadded bytes a row, so 3 rows make 6 bytes, each 0xFF, including the 6
    // bits past the width.
    EXPECT_EQ(b->GetOpaqueMask(bits), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bits[i], 0xFF);
}

TEST(Bitmap, AlphaAndClear) {
    auto b = NewBitmap(pf32bit, 2, 1);
    b->SetPixel(0, 0, 0x112233);
    b->SetPixel(1, 0, 0x445566);
    b->SetTransparentColor(0x445566);
    b->SetAlpha(0);
    // Pixel 0's alpha, byte 3, becomes 255, and the transparent pixel 1's, byte 7, becomes 0. With
    // transparency off, every alpha takes the given value.
    EXPECT_EQ(b->GetScanLine(0)[3], 255);
    EXPECT_EQ(b->GetScanLine(0)[7], 0);
    EXPECT_TRUE(b->AlphaChannel);
    b->SetTransparent(false);
    b->SetAlpha(9);
    EXPECT_EQ(b->GetScanLine(0)[3], 9);

    auto c = NewBitmap(pf24bit, 2, 1);
    c->SetPixel(0, 0, 0x010203);
    // A 24-bit store has no alpha byte, so SetAlpha changes neither the flag nor the pixels.
    c->SetAlpha(0);
    EXPECT_FALSE(c->AlphaChannel);
    EXPECT_EQ(c->GetPixel(0, 0), 0x010203);
    c->SetTransparentColor(5);
    c->PaletteCount = 3;
    // Clear empties the pixels and the palette and turns transparency off, but keeps the format
    // and the transparent colour.
    c->Clear();
    EXPECT_TRUE(c->GetEmpty());
    EXPECT_EQ(c->GetPixelFormat(), pf24bit);
    EXPECT_EQ(c->PaletteCount, 0);
    EXPECT_FALSE(c->Transparent);
    EXPECT_EQ(c->TransparentColor, 5);
}

TEST(Bitmap, AssignCopiesFormatPaletteTransparencyAndPixels) {
    auto src = NewBitmap(pf8bit, 5, 3);
    TColor pal[] = {0x111111, 0x222222, 0x333333};
    src->SetPalette(pal, 3, false, 3);
    // Indices cycle 0, 1, 2 over the 15 pixels.
    for (int i = 0; i < 15; ++i) src->BitmapData->Bits[i] = static_cast<uint8_t>(i % 3);
    src->SetTransparentColor(0x222222);
    TLxBitmap dst;
    dst.AlphaChannel = true;
    dst.Assign(src.get());
    EXPECT_EQ(dst.GetPixelFormat(), pf8bit);
    EXPECT_EQ(dst.GetWidth(), 5);
    EXPECT_EQ(dst.PaletteCount, 3);
    EXPECT_TRUE(dst.Transparent);
    EXPECT_EQ(dst.TransparentColor, 0x222222);
    // All 15 pixel bytes are copied unchanged.
    EXPECT_EQ(0, std::memcmp(dst.BitmapData->Bits, src->BitmapData->Bits, 15));

    // From an empty source: empty, in the source's format, palette kept.
    auto empty = NewBitmap(pf16bit, 0, 0);
    dst.Assign(empty.get());
    EXPECT_TRUE(dst.GetEmpty());
    EXPECT_EQ(dst.GetPixelFormat(), pf16bit);
    EXPECT_EQ(dst.PaletteCount, 3);
    // Not a bitmap, or nothing at all: the assign error.
    TGraphic g;
    EXPECT_THROW(dst.Assign(&g), EConvertError);
    EXPECT_THROW(dst.Assign(nullptr), EConvertError);
}

TEST(Bitmap, ToGreyscaleKeepsTheFormat) {
    auto b = NewBitmap(pf24bit, 2, 1);
    b->SetPixel(0, 0, MakeColor(255, 0, 0));
    b->SetPixel(1, 0, MakeColor(0, 0, 255));
    b->ToGreyscale();
    EXPECT_TRUE(b->Grayscale);
    EXPECT_EQ(b->GetPixelFormat(), pf24bit);
    EXPECT_EQ(b->GetPixel(0, 0), 76 * 0x010101);  // 77*255/256
    // Blue weighs 28, and 28 × 255 / 256 is 27.9, cut to 27 by the same truncation that gives red
    // 76.
    EXPECT_EQ(b->GetPixel(1, 0), 27 * 0x010101);
}

TEST(Bitmap, SaveEmptyToFileRaises) {
    TLxBitmap b;
    try {
        // Emptiness is checked before the path is used, so the missing folder never matters.
        b.SaveToFile("/nonexistent/x.lxb");
        FAIL();
    } catch (const EZelBitMapError& e) {
        EXPECT_EQ(e.Message(), "LxBitmap empty");
    }
}

TEST(ColorFinder, NearestTiesAndDuplicates) {
    TColorFinder f;
    // A finder without colours answers 0.
    EXPECT_EQ(f.FindNearest(1, 2, 3), 0);
    TColor pal[] = {MakeColor(0, 0, 10), MakeColor(0, 0, 30), MakeColor(5, 5, 5), MakeColor(5, 5, 5)};
    f.SetColors(pal, 4, -1);
    EXPECT_EQ(f.Count(), 4);
    // (0, 0, 20) is 10 from both blue entries, and the tie keeps 0. The duplicate (5, 5, 5)
    // answers with its first copy, 2.
    EXPECT_EQ(f.FindNearest(0, 0, 20), 0);
    EXPECT_EQ(f.FindNearest(5, 5, 5), 2);
    EXPECT_EQ(f.GetColor(1), MakeColor(0, 0, 30));
    // Valid indices run from 0 to Count() - 1.
    EXPECT_THROW(f.GetColor(4), EZelBitMapError);
}

TEST(ColorFinder, LookupSharesLoweredKeys) {
    TLxBitmap img;
    img.SetPixelFormat(pf24bit);
    img.SetSize(3, 1);
    img.SetPixel(0, 0, MakeColor(10, 20, 30));
    img.SetPixel(1, 0, MakeColor(11, 20, 32));  // same key (9, 18, 30)
    img.SetPixel(2, 0, MakeColor(254, 255, 0));
    TColorFinder f;
    TColor pal[] = {MakeColor(0, 0, 0), MakeColor(9, 18, 30), MakeColor(255, 255, 0)};
    f.SetColors(pal, 3, 3);
    f.SetBitmap(&img);
    // BuildLookup counts distinct keys. The first two pixels share one, so three pixels give 2.
    // The keys fit each component rounded down to a multiple of 3: 11 → 9, 32 → 30, 254 → 252,
    // while 255 stays 255.
    EXPECT_EQ(f.BuildLookup(), 2);
    EXPECT_EQ(f.LookupIndex(9, 18, 30), 1);
    EXPECT_EQ(f.LookupIndex(252, 255, 0), 2);
    // Only keys are stored, so the unrounded (10, 20, 30) is not found and gives -1.
    EXPECT_EQ(f.LookupIndex(10, 20, 30), -1);
    EXPECT_EQ(f.FindColor(9, 18, 30), MakeColor(9, 18, 30));

    TLxBitmap one;
    one.SetPixelFormat(pf24bit);
    one.SetSize(4, 4);
    f.SetBitmap(&one);
    // A zero-filled 4 × 4 image is all black, which is one key.
    EXPECT_EQ(f.BuildLookup(), 1);
}
