// Pixel-format conversion.
#include "base/format.h"
#include "core/lxbitmap.h"

namespace lx {

// Replaces the store by one of the new format. An empty bitmap just changes its store;
// a non-empty one keeps its pixels through their colours.
void TLxBitmap::SetPixelFormat(TPixelFormat value) {
    if (value < pfDevice || value > pfCustom) throw EZelBitMapError(Format("Pixelformat not supported: Ordinal %d", static_cast<int>(value)));
    if (value == GetPixelFormat() && BitmapData) return;
    std::unique_ptr<TBitmapData> store = CreateBitmapData(this, value);
    if (!GetEmpty()) {
        store->SetSize(GetWidth(), GetHeight());
        for (int32_t y = 0; y < GetHeight(); ++y)
            for (int32_t x = 0; x < GetWidth(); ++x) store->SetPixel(x, y, BitmapData->GetPixel(x, y));
    }
    BitmapData = std::move(store);
    InvalidatePaletteCaches();
}

}  // namespace lx
