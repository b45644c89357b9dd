// The canvas that draws on a bitmap, and the bitmap that owns one.
#pragma once

#include <cstdint>
#include <memory>

#include "core/lxbitmap.h"

namespace lx {

class TCanvasLxBitmap;

class TZelCanvas {
public:
    virtual ~TZelCanvas() = default;
};

class TLxBitmapCanvas : public TZelCanvas {
public:
    explicit TLxBitmapCanvas(TLxBitmap* bitmap) : Bitmap(bitmap), Brush(std::make_unique<TBrush>()), Pen(std::make_unique<TPen>()) {}
    TLxBitmapCanvas(const TLxBitmapCanvas&) = delete;
    TLxBitmapCanvas& operator=(const TLxBitmapCanvas&) = delete;

    TLxBitmap* Bitmap;  // drawn on, not owned
    struct {
        int32_t X = 0, Y = 0;
    } PenPos;
    std::unique_ptr<TBrush> Brush;
    std::unique_ptr<TPen> Pen;

    // The bitmap store's pixel access; clNone / nothing when it has no store.
    // Coordinates outside the bitmap raise the store's range error.
    TColor GetPixels(int32_t x, int32_t y) const { return Bitmap->GetPixel(x, y); }
    void SetPixels(int32_t x, int32_t y, TColor color) { Bitmap->SetPixel(x, y, color); }

    // Brush.Color into every pixel of r (right and bottom exclusive); no clipping.
    void FillRect(const TRect& r);
    void MoveTo(int32_t x, int32_t y) {
        PenPos.X = x;
        PenPos.Y = y;
    }
    // A line from PenPos in Pen.Color; PenPos then moves to (x, y).
    void LineTo(int32_t x, int32_t y);
    // A circle outline in Pen.Color; PenPos stays.
    void Circle(int32_t x, int32_t y, int32_t radius);
    // Copies the whole of graphic with its top-left corner at (x, y), clipped.
    void Draw(int32_t x, int32_t y, TCanvasLxBitmap* graphic);
    // Copies source's rectangle of sourceCanvas's bitmap to dest, both clipped to
    // their bitmaps. A source with an alpha channel is blended (the bitmap drawn
    // on becomes 32-bit); a transparent source leaves out its transparent colour.
    void CopyRect(TRect dest, TLxBitmapCanvas* sourceCanvas, TRect source);
    // Resizes the bitmap in place: Hermite when it gets narrower, Mitchell otherwise.
    void StretchTo(int32_t newWidth, int32_t newHeight);

private:
    struct WideRect {
        int64_t Left, Top, Right, Bottom;
    };
    void CopyRectClipped(WideRect dest, TLxBitmapCanvas* sourceCanvas, WideRect source);
};

// A bitmap with a canvas drawing on itself: the base of the image classes.
class TCanvasLxBitmap : public TLxBitmap {
public:
    TCanvasLxBitmap() : Canvas(std::make_unique<TLxBitmapCanvas>(this)) {}
    const char* ClassName() const override { return "TCanvasLxBitmap"; }
    std::unique_ptr<TLxBitmapCanvas> Canvas;
};

}  // namespace lx
