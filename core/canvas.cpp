/*
 * Draws on a bitmap through a canvas: rectangles, lines, circles, copies between canvases and
 * resizing. Draw and CopyRect widen their rectangles to 64 bits and hand them to CopyRectClipped.
 * CopyRectClipped clips the source and the destination against their bitmaps. It then either
 * blends a 32-bit source that has AlphaChannel set, or copies colours, leaving out the source's
 * transparent colour when it has one.
 */
#include "core/canvas.h"

#include <algorithm>

#include "core/drawing.h"
#include "core/resample.h"

namespace lx {

void TLxBitmapCanvas::FillRect(const TRect& r) {
    // Bottom and Right are exclusive, so the rect 0, 0, 2, 3 fills two columns of three rows, one
    // SetPixels call per pixel.
    for (int64_t y = r.Top; y < r.Bottom; ++y)
        for (int64_t x = r.Left; x < r.Right; ++x) SetPixels(static_cast<int32_t>(x), static_cast<int32_t>(y), Brush->Color);
}

void TLxBitmapCanvas::LineTo(int32_t x, int32_t y) {
    DrawLine(PenPos.X, PenPos.Y, x, y, this, Pen->Color);
    // Moving the pen to the end point lets the next LineTo go on from there.
    MoveTo(x, y);
}

void TLxBitmapCanvas::Circle(int32_t x, int32_t y, int32_t radius) { DrawCircle(x, y, radius, this, Pen->Color); }

void TLxBitmapCanvas::Draw(int32_t x, int32_t y, TCanvasLxBitmap* graphic) {
    if (!graphic) return;
    const int64_t w = graphic->GetWidth(), h = graphic->GetHeight();
    CopyRectClipped({x, y, x + w, y + h}, graphic->Canvas.get(), {0, 0, w, h});
}

void TLxBitmapCanvas::CopyRect(TRect dest, TLxBitmapCanvas* sourceCanvas, TRect source) {
    CopyRectClipped({dest.Left, dest.Top, dest.Right, dest.Bottom}, sourceCanvas, {source.Left, source.Top, source.Right, source.Bottom});
}

// The rectangles are clipped in 64 bits, so that no placement can overflow.
void TLxBitmapCanvas::CopyRectClipped(WideRect dest, TLxBitmapCanvas* sourceCanvas, WideRect source) {
    if (!sourceCanvas || !sourceCanvas->Bitmap || !Bitmap) return;
    TLxBitmap* src = sourceCanvas->Bitmap;
    TLxBitmap* dst = Bitmap;

    // Source against its bitmap, the corrections going to the destination.
    if (source.Left < 0) {
        // For example, source.Left -3 with dest.Left 10 becomes 0 and 13, so the same pixels still
        // line up.
        dest.Left -= source.Left;
        source.Left = 0;
    }
    source.Right = std::min<int64_t>(source.Right, src->GetWidth());
    if (source.Top < 0) {
        dest.Top -= source.Top;
        source.Top = 0;
    }
    source.Bottom = std::min<int64_t>(source.Bottom, src->GetHeight());
    // Destination against this bitmap, the corrections going to the source.
    if (dest.Left < 0) {
        source.Left -= dest.Left;
        dest.Left = 0;
    }
    dest.Right = std::min<int64_t>(dest.Right, dst->GetWidth());
    if (dest.Top < 0) {
        source.Top -= dest.Top;
        dest.Top = 0;
    }
    dest.Bottom = std::min<int64_t>(dest.Bottom, dst->GetHeight());

    // The copy takes the smaller of the two clipped extents. A rectangle wholly outside either
    // bitmap leaves it zero or negative, and nothing is drawn.
    const int64_t w = std::min(dest.Right - dest.Left, source.Right - source.Left);
    const int64_t h = std::min(dest.Bottom - dest.Top, source.Bottom - source.Top);
    if (w <= 0 || h <= 0) return;
    // Past that check every corner lies inside its bitmap, so the casts back to 32 bits fit.
    const int32_t sl = static_cast<int32_t>(source.Left), st = static_cast<int32_t>(source.Top);
    const int32_t dl = static_cast<int32_t>(dest.Left), dt = static_cast<int32_t>(dest.Top);

    // Alpha blending reads the 32-bit buffers directly: only a 32-bit source's
    // alpha bytes mean anything.
    if (src->AlphaChannel && src->GetPixelFormat() == pf32bit) {
        // The destination is made 32-bit first, because blending writes into its Pixel32 rows.
        dst->SetPixelFormat(pf32bit);
        for (int64_t y = 0; y < h; ++y) {
            const APixel32 srcRow = src->BitmapData->Row<Pixel32>(static_cast<int32_t>(st + y));
            const APixel32 dstRow = dst->BitmapData->Row<Pixel32>(static_cast<int32_t>(dt + y));
            for (int64_t x = 0; x < w; ++x) {
                const Pixel32& s = srcRow[sl + x];
                Pixel32& d = dstRow[dl + x];
                const unsigned a = s.A;
                // Alpha 0 leaves the destination as it is, and 255 copies the source pixel with
                // its alpha. In between, each colour is mixed: a = 128 with under 0 and over 255
                // gives 128, and the destination's alpha stays unchanged.
                if (a == 0) continue;
                if (a == 255) {
                    d = s;
                    continue;
                }
                auto blend = [a](unsigned under, unsigned over) { return static_cast<uint8_t>((under * (255 - a) + over * a) / 255); };
                d.B = blend(d.B, s.B);
                d.G = blend(d.G, s.G);
                d.R = blend(d.R, s.R);
            }
        }
        return;
    }

    // Colour copies, optionally leaving out the source's transparent colour. The
    // 24- and 32-bit stores are read and written in their buffers (the same values
    // their pixel access gives and takes); all others go through GetPixel/SetPixel.
    const bool skipTransparent = src->GetTransparent();
    const TColor transparentColor = src->TransparentColor;
    const int sb = src->GetBitsPerPixel(), db = dst->GetBitsPerPixel();
    const bool direct = (sb == 24 || sb == 32) && (db == 24 || db == 32) && src->BitmapData->Bits && dst->BitmapData->Bits;
    for (int64_t y = 0; y < h; ++y) {
        const int32_t sy = static_cast<int32_t>(st + y), dy = static_cast<int32_t>(dt + y);
        if (direct) {
            const int ss = sb / 8, ds = db / 8;
            const uint8_t* sp = src->GetScanLine(sy) + static_cast<ptrdiff_t>(sl) * ss;
            uint8_t* dp = dst->GetScanLine(dy) + static_cast<ptrdiff_t>(dl) * ds;
            for (int64_t x = 0; x < w; ++x, sp += ss, dp += ds) {
                // Bytes lie blue, green, red, so the colour to compare is built from sp[2], sp[1],
                // sp[0].
                if (skipTransparent && MakeColor(sp[2], sp[1], sp[0]) == transparentColor) continue;
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
                // A 32-bit destination gets alpha 255 for every copied pixel.
                if (ds == 4) dp[3] = 255;
            }
        } else {
            for (int64_t x = 0; x < w; ++x) {
                const TColor c = src->GetPixel(static_cast<int32_t>(sl + x), sy);
                if (skipTransparent && c == transparentColor) continue;
                dst->SetPixel(static_cast<int32_t>(dl + x), dy, c);
            }
        }
    }
}

void TLxBitmapCanvas::StretchTo(int32_t newWidth, int32_t newHeight) {
    // The filter depends on width alone: a narrower target uses sfHermite, any other sfMitchell,
    // even when the height shrinks.
    if (newWidth < Bitmap->GetWidth()) Stretch(newWidth, newHeight, sfHermite, 1.0f, Bitmap);
    else Stretch(newWidth, newHeight, sfMitchell, 2.0f, Bitmap);
}

}  // namespace lx
