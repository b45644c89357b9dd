// The canvas that draws on a bitmap, and the bitmap that owns one.
#pragma once

#include <memory>

#include "core/lxbitmap.h"

namespace lx {

class TZelCanvas {
public:
    virtual ~TZelCanvas() = default;
};

class TLxBitmapCanvas : public TZelCanvas {
public:
    explicit TLxBitmapCanvas(TLxBitmap* bitmap) : Bitmap(bitmap), Brush(std::make_unique<TBrush>()), Pen(std::make_unique<TPen>()) {}

    TLxBitmap* Bitmap;  // not owned
    struct {
        int32_t X = 0, Y = 0;
    } PenPos;
    std::unique_ptr<TBrush> Brush;
    std::unique_ptr<TPen> Pen;

    TColor GetPixels(int32_t x, int32_t y) const { return Bitmap->GetPixel(x, y); }
    void SetPixels(int32_t x, int32_t y, TColor color) { Bitmap->SetPixel(x, y, color); }
    void FillRect(const TRect& r);
    void MoveTo(int32_t x, int32_t y) {
        PenPos.X = x;
        PenPos.Y = y;
    }
    void LineTo(int32_t x, int32_t y);
    void Circle(int32_t x, int32_t y, int32_t radius);
    void Draw(int32_t x, int32_t y, class TCanvasLxBitmap* graphic);
    void CopyRect(TRect dest, TLxBitmapCanvas* sourceCanvas, TRect source);
    void StretchTo(int32_t newWidth, int32_t newHeight);
};

// A bitmap with a canvas drawing on itself: the base of the image classes.
class TCanvasLxBitmap : public TLxBitmap {
public:
    TCanvasLxBitmap() : Canvas(std::make_unique<TLxBitmapCanvas>(this)) {}
    const char* ClassName() const override { return "TCanvasLxBitmap"; }
    std::unique_ptr<TLxBitmapCanvas> Canvas;
};

}  // namespace lx
