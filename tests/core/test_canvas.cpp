/*
 * Tests a drawing canvas attached to a bitmap: its defaults and its link back to the bitmap,
 * FillRect and its out-of-range error, pen lines and circles, how Draw and CopyRect clip, alpha
 * and transparent-colour blending, and the filter StretchTo picks. The helpers build bitmaps and
 * read them back as colour grids or raw bytes, so each test compares whole pictures rather than
 * single pixels. Every test makes its own bitmaps, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/canvas.h"
#include "core/resample.h"

using namespace lx;

namespace {

// Builds a w by h bitmap in format pf and writes fill into every pixel through SetPixel, so an
// indexed or packed store holds whatever it maps that colour to. The format is set before the
// size, and the default fill is 0.
std::unique_ptr<TCanvasLxBitmap> Make(TPixelFormat pf, int w, int h, TColor fill = 0) {
    auto b = std::make_unique<TCanvasLxBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, fill);
    return b;
}

// Source pixel (x, y) gets a colour naming its position.
std::unique_ptr<TCanvasLxBitmap> Numbered(int w, int h) {
    // Red is x + 1 and green is y + 1, so pixel (2, 1) gets MakeColor(3, 2, 0x80). Colours stay
    // distinct while w and h are at most 255.
    auto b = Make(pf24bit, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, MakeColor(static_cast<uint8_t>(x + 1), static_cast<uint8_t>(y + 1), 0x80));
    return b;
}

// The destination's pixels as a grid of colours.
std::vector<std::vector<TColor>> Grid(const TLxBitmap& b) {
    // One row vector per scan line, filled left to right, so comparing two grids compares both the
    // sizes and every colour.
    std::vector<std::vector<TColor>> g(b.GetHeight());
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) g[y].push_back(b.GetPixel(x, y));
    return g;
}

std::vector<uint8_t> Pixels(const TLxBitmap& b) {
    // Copies GetImageSize bytes straight from the store, so two equal vectors mean byte-identical
    // stores, row padding included.
    return std::vector<uint8_t>(b.BitmapData->Bits, b.BitmapData->Bits + b.GetImageSize());
}

// Reads the stored B, G, R and A bytes directly. The cast holds only for a bitmap whose store is
// 32-bit.
Pixel32 Raw32(TLxBitmap& b, int x, int y) { return static_cast<TBitmapData32*>(b.BitmapData.get())->GetRawPixel(x, y); }

}  // namespace

TEST(Canvas, NewCanvasAndOwnership) {
    TCanvasLxBitmap b;
    ASSERT_NE(b.Canvas, nullptr);
    EXPECT_EQ(b.Canvas->Bitmap, &b);
    EXPECT_EQ(b.Canvas->PenPos.X, 0);
    EXPECT_EQ(b.Canvas->PenPos.Y, 0);
    EXPECT_EQ(b.Canvas->Brush->Color, 0);
    EXPECT_EQ(b.Canvas->Brush->Style, bsSolid);
    EXPECT_EQ(b.Canvas->Pen->Color, 0);
    EXPECT_STREQ(b.ClassName(), "TCanvasLxBitmap");

    // A canvas on a bare TLxBitmap whose store has then been dropped: reads return clNone and
    // writes change nothing, without throwing.
    TLxBitmap plain;
    TLxBitmapCanvas canvas(&plain);
    plain.BitmapData.reset();
    EXPECT_EQ(canvas.GetPixels(0, 0), clNone);
    canvas.SetPixels(0, 0, 0xFF);  // no store: nothing happens
}

TEST(Canvas, FillRectAndItsRangeError) {
    auto b = Make(pf24bit, 6, 4);
    TLxBitmapCanvas& c = *b->Canvas;
    c.Brush->Color = 0x00FF00;
    // Right and bottom are exclusive: {1, 1, 3, 3} fills x 1..2 and y 1..2, four pixels.
    c.FillRect({1, 1, 3, 3});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(c.GetPixels(x, y), (x >= 1 && x < 3 && y >= 1 && y < 3) ? 0x00FF00 : 0) << x << "," << y;

    // Rectangles with right equal to left or bottom above top must leave every byte unchanged.
    auto before = Pixels(*b);
    c.Brush->Color = 0xFFFFFF;
    c.FillRect({3, 1, 3, 4});  // right = left
    c.FillRect({0, 3, 6, 2});  // bottom < top
    EXPECT_EQ(Pixels(*b), before);

    // Not clipped: the row above the error is filled, the error names the first
    // pixel outside.
    c.Brush->Color = 0x0000FF;
    try {
        // On the 6-wide bitmap, row 2 gets x = 4 and 5, then x = 6 throws. Row 3 is never reached,
        // so (4, 3) stays 0.
        c.FillRect({4, 2, 7, 4});
        FAIL() << "no range error";
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "Pixel coordinates out of range: X=6 Y=2");
    }
    EXPECT_EQ(c.GetPixels(4, 2), 0x0000FF);
    EXPECT_EQ(c.GetPixels(5, 2), 0x0000FF);
    EXPECT_EQ(c.GetPixels(4, 3), 0);
}

TEST(Canvas, LineToMovesThePenAndCircleDoesNot) {
    auto b = Make(pf8bit, 8, 8);
    const TColor pal[2] = {0x000000, 0xFFFFFF};
    // A two-entry black and white palette, so the white pen is stored as index 1 and reads back as
    // 0xFFFFFF.
    b->SetPalette(pal, 2, false, 2);
    TLxBitmapCanvas& c = *b->Canvas;
    c.Pen->Color = 0xFFFFFF;
    c.MoveTo(1, 1);
    c.LineTo(5, 1);
    EXPECT_EQ(c.PenPos.X, 5);
    EXPECT_EQ(c.PenPos.Y, 1);
    EXPECT_EQ(c.GetPixels(4, 1), 0xFFFFFF);
    EXPECT_EQ(c.GetPixels(5, 1), 0);  // the right end of a horizontal line is left out
    // The vertical segment from the pen at (5, 1) covers both of its ends, so the pixel the
    // horizontal line left out is now set.
    c.LineTo(5, 4);
    EXPECT_EQ(c.GetPixels(5, 1), 0xFFFFFF);
    EXPECT_EQ(c.GetPixels(5, 4), 0xFFFFFF);

    // Circle with centre (3, 5) and radius 1 sets (2, 5) and (3, 6) and leaves PenPos at the last
    // LineTo end.
    c.Circle(3, 5, 1);
    EXPECT_EQ(c.PenPos.X, 5);
    EXPECT_EQ(c.PenPos.Y, 4);
    EXPECT_EQ(c.GetPixels(2, 5), 0xFFFFFF);
    EXPECT_EQ(c.GetPixels(3, 6), 0xFFFFFF);

    // A line leaving the bitmap raises after drawing its visible points; the pen stays.
    c.MoveTo(6, 6);
    // On the 8-wide bitmap the points (6, 6) and (7, 6) are drawn before x = 8 raises, and PenPos
    // keeps its value from MoveTo.
    EXPECT_THROW(c.LineTo(9, 6), EZelBitMapError);
    EXPECT_EQ(c.GetPixels(7, 6), 0xFFFFFF);
    EXPECT_EQ(c.PenPos.X, 6);
}

TEST(Canvas, DrawClipsAtEveryPosition) {
    auto src = Numbered(3, 2);
    struct Case {
        int x, y;
    } cases[] = {{0, 0}, {-1, 0}, {0, -1}, {-2, -1}, {3, 2}, {4, 3}, {-3, 0}, {0, -2}, {5, 0}, {100, 100},
                 {INT_MAX, 0}, {INT_MIN, INT_MIN}, {0, INT_MAX - 1}};
    for (const Case& c : cases) {
        auto dst = Make(pf24bit, 5, 4, 0x111111);
        dst->Canvas->Draw(c.x, c.y, src.get());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // Done in int64_t because x - INT_MIN would overflow an int here.
                int64_t sx = int64_t(x) - c.x, sy = int64_t(y) - c.y;
                bool inside = sx >= 0 && sx < 3 && sy >= 0 && sy < 2;
                TColor want = inside ? src->GetPixel(int(sx), int(sy)) : 0x111111;
                ASSERT_EQ(dst->GetPixel(x, y), want) << "Draw at " << c.x << "," << c.y << " pixel " << x << "," << y;
            }
    }
}

TEST(Canvas, CopyRectClipsSourceAndDestination) {
    auto src = Numbered(4, 4);
    struct Case {
        TRect dest, source;
        // The expected block: destination top-left (dx, dy), source top-left (sx, sy), and size w
        // by h. Outside it the destination must keep its fill.
        int dx, dy, sx, sy, w, h;  // expected copied block
    } cases[] = {
        {{0, 0, 2, 2}, {1, 1, 3, 3}, 0, 0, 1, 1, 2, 2},
        {{2, 1, 6, 5}, {-1, -2, 3, 2}, 3, 3, 0, 0, 2, 1},       // negative source moves the destination
        {{-2, -1, 2, 3}, {0, 0, 4, 4}, 0, 0, 2, 1, 2, 3},       // negative destination moves the source
        {{3, 3, 9, 9}, {2, 2, 10, 10}, 3, 3, 2, 2, 2, 1},       // both cut at the far ends
        {{0, 0, 5, 4}, {4, 0, 8, 4}, 0, 0, 0, 0, 0, 0},         // source beyond its bitmap
        {{5, 0, 9, 4}, {0, 0, 4, 4}, 0, 0, 0, 0, 0, 0},         // destination beyond its bitmap
        {{1, 1, 0, 3}, {0, 0, 2, 2}, 0, 0, 0, 0, 0, 0},         // empty destination
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN, 0, INT_MAX, INT_MAX}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto dst = Make(pf24bit, 5, 4, 0x111111);
        dst->Canvas->CopyRect(c.dest, src->Canvas.get(), c.source);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // When w or h is 0, no pixel counts as inside, so the whole destination must keep
                // 0x111111.
                bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
                TColor want = inside ? src->GetPixel(c.sx + x - c.dx, c.sy + y - c.dy) : 0x111111;
                ASSERT_EQ(dst->GetPixel(x, y), want) << "dest " << c.dest.Left << "," << c.dest.Top << " pixel " << x << "," << y;
            }
    }
}

TEST(Canvas, AlphaSourceBlendsOntoA24BitCanvas) {
    auto src = Make(pf32bit, 3, 1);
    TBitmapData32* s = static_cast<TBitmapData32*>(src->BitmapData.get());
    // Alpha 0, 128 and 255 test the three cases: skip, blend and plain copy.
    s->SetRawPixel(0, 0, {0x10, 0x20, 0x30, 0});    // invisible
    s->SetRawPixel(1, 0, {0x00, 0x00, 0x00, 128});  // half black
    s->SetRawPixel(2, 0, {0x40, 0x50, 0x60, 255});  // opaque
    src->SetAlphaChannel(true);
    ASSERT_TRUE(src->AlphaChannel);

    auto dst = Make(pf24bit, 4, 1, 0xFFFFFF);
    dst->Canvas->Draw(0, 0, src.get());
    // Drawing an alpha source onto a 24-bit canvas converts the destination to pf32bit.
    ASSERT_EQ(dst->GetPixelFormat(), pf32bit);
    Pixel32 p0 = Raw32(*dst, 0, 0), p1 = Raw32(*dst, 1, 0), p2 = Raw32(*dst, 2, 0);
    EXPECT_EQ(std::vector<int>({p0.B, p0.G, p0.R, p0.A}), std::vector<int>({255, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>({p1.B, p1.G, p1.R, p1.A}), std::vector<int>({127, 127, 127, 255}));  // 255 * 127 div 255; alpha kept
    EXPECT_EQ(std::vector<int>({p2.B, p2.G, p2.R, p2.A}), std::vector<int>({0x40, 0x50, 0x60, 255}));
    EXPECT_EQ(dst->GetPixel(3, 0), 0xFFFFFF);

    // Over a 32-bit destination the opaque pixel brings its own alpha byte, the
    // blended one keeps the destination's.
    auto dst32 = Make(pf32bit, 3, 1);
    // Every destination pixel starts as B 200, G 100, R 50 with alpha 7.
    for (int x = 0; x < 3; ++x) static_cast<TBitmapData32*>(dst32->BitmapData.get())->SetRawPixel(x, 0, {200, 100, 50, 7});
    s->SetRawPixel(2, 0, {1, 2, 3, 255});
    s->SetRawPixel(1, 0, {0, 255, 100, 51});
    dst32->Canvas->Draw(0, 0, src.get());
    Pixel32 q1 = Raw32(*dst32, 1, 0), q2 = Raw32(*dst32, 2, 0);
    // Matches (src * a + dst * (255 - a)) div 255 with a = 51. Blue is (0 * 51 + 200 * 204) div
    // 255 = 160, green is (255 * 51 + 100 * 204) div 255 = 131, and red is (100 * 51 + 50 * 204)
    // div 255 = 60.
    EXPECT_EQ(std::vector<int>({q1.B, q1.G, q1.R, q1.A}), std::vector<int>({160, 131, 60, 7}));
    EXPECT_EQ(std::vector<int>({q2.B, q2.G, q2.R, q2.A}), std::vector<int>({1, 2, 3, 255}));
    // Source pixel 0 still has alpha 0, so the destination pixel keeps all four of its bytes.
    EXPECT_EQ(Raw32(*dst32, 0, 0).A, 7);
}

TEST(Canvas, AlphaFlagOnANon32BitSourceCopiesColours) {
    // The flag is a public field; on a 24-bit source there are no alpha bytes to
    // read, so the source is copied as colours.
    auto src = Numbered(3, 2);
    src->AlphaChannel = true;
    auto dst = Make(pf24bit, 3, 2);
    dst->Canvas->Draw(0, 0, src.get());
    // Unlike a real 32-bit alpha source, this one leaves the destination in 24 bits.
    EXPECT_EQ(dst->GetPixelFormat(), pf24bit);
    EXPECT_EQ(Grid(*dst), Grid(*src));
}

TEST(Canvas, TransparentSourceSkipsExactlyItsTransparentColour) {
    for (TPixelFormat pf : {pf24bit, pf32bit, pf8bit}) {
        // Runs the same checks with 24-bit, 32-bit and 8-bit sources against 24-bit, 32-bit and
        // 16-bit destinations.
        auto src = Make(pf, 3, 2);
        if (pf == pf8bit) {
            const TColor pal[3] = {0x0000FF, 0x00FF00, 0x00F800};
            src->SetPalette(pal, 3, false, 3);
            // ExactPalette is set while the pixels are written, so each colour is stored as its
            // own palette index. It is cleared again before the transparent colour is chosen.
            src->ExactPalette = true;
        }
        // 0x00F800 differs from the transparent 0x00FF00 only in the low green bits, so it checks
        // for an exact match, not a near one.
        const TColor colours[2][3] = {{0x0000FF, 0x00FF00, 0x00F800}, {0x00FF00, 0x00FF00, 0x0000FF}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) src->SetPixel(x, y, colours[y][x]);
        src->ExactPalette = false;
        src->SetTransparentColor(0x00FF00);

        for (TPixelFormat dpf : {pf24bit, pf32bit, pf16bit}) {
            auto dst = Make(dpf, 3, 2, 0xFFFFFF);
            dst->Canvas->Draw(0, 0, src.get());
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    TColor want = colours[y][x] == 0x00FF00 ? 0xFFFFFF : colours[y][x];
                    if (dpf == pf16bit && want == 0x00F800) want = 0x00FC00;  // six bits of green
                    EXPECT_EQ(dst->GetPixel(x, y), want) << pf << " onto " << dpf << " at " << x << "," << y;
                }
        }
    }
}

TEST(Canvas, PlainCopyMapsThroughTheDestinationStore) {
    auto src = Make(pf24bit, 3, 2, 0x707090);
    // Onto a palette of black and 0x808080, the colour 0x707090 is closer to the grey.
    auto dst = Make(pf8bit, 3, 2);
    const TColor pal[2] = {0x000000, 0x808080};
    dst->SetPalette(pal, 2, false, 2);
    dst->Canvas->Draw(0, 0, src.get());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(dst->GetScanLine(y)[x], 1);  // nearest entry
    // A 32-bit destination gets opaque alpha, as SetPixel gives it.
    auto dst32 = Make(pf32bit, 3, 2);
    dst32->Canvas->Draw(0, 0, src.get());
    EXPECT_EQ(Grid(*dst32), Grid(*src));
    EXPECT_EQ(Raw32(*dst32, 2, 1).A, 255);
}

TEST(Canvas, StretchToChoosesTheFilterByWidth) {
    auto card = [] {
        auto b = Make(pf24bit, 20, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) b->SetPixel(x, y, ((x / 3 + y / 2) % 2) ? 0xF0E0D0 : 0x102030);
        return b;
    };
    struct Case {
        int w, h;
        TResamplingFilter filter;
        float radius;
    } cases[] = {{13, 30, sfHermite, 1.0f}, {20, 7, sfMitchell, 2.0f}, {31, 5, sfMitchell, 2.0f}};
    for (const Case& c : cases) {
        auto viaCanvas = card();
        viaCanvas->Canvas->StretchTo(c.w, c.h);
        auto direct = card();
        Stretch(c.w, c.h, c.filter, c.radius, direct.get());
        EXPECT_EQ(viaCanvas->GetWidth(), c.w);
        EXPECT_EQ(viaCanvas->GetHeight(), c.h);
        EXPECT_EQ(viaCanvas->GetPixelFormat(), pf24bit);
        EXPECT_EQ(Pixels(*viaCanvas), Pixels(*direct)) << c.w << " x " << c.h;
    }
    // Hermite and Mitchell do give different pictures here.
    auto h = card(), m = card();
    // Shows that the two filters are told apart by these cases, so the equality checks above pin
    // down which filter was chosen.
    Stretch(31, 5, sfHermite, 1.0f, h.get());
    Stretch(31, 5, sfMitchell, 2.0f, m.get());
    EXPECT_NE(Pixels(*h), Pixels(*m));
}
