#include "core/canvas.h"

namespace lx {

void TLxBitmapCanvas::FillRect(const TRect& r) {
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x) Bitmap->SetPixel(x, y, Brush->Color);
}

}  // namespace lx
