#include "app/lazbridge.h"

#include <memory>
#include <vector>

#include "core/pixelrows.h"

namespace lx {

void CreateBitmapsWithMask(const TMyIntfImage& image, widgets::TBitmapHandle& bitmapHandle,
                           widgets::TMaskHandle& maskHandle, const widgets::TRawImageDescription& description,
                           const uint8_t* maskData, size_t maskSize) {
    if (!widgets::WidgetSet().CreateBitmaps(image, maskData, maskSize, description, bitmapHandle, maskHandle))
        throw widgets::FPImageException("Failed to create bitmaps");
}

void CopyBitmapToLcl(TLxBitmap* source, widgets::TBitmap& dest, bool makeCopy) {
    if (!source) throw EZelBitMapError("No bitmap to show");
    // An empty bitmap shows as an empty image; the platform is never asked for
    // a picture without pixels.
    if (source->GetEmpty()) {
        dest.FreeImage();
        return;
    }
    const widgets::TRawImageDescription description = widgets::ScreenDescription();
    const TPixelFormat screenFormat = BitsPerPixelToPixelFormat(static_cast<uint8_t>(description.BitsPerPixel));
    // The mask is taken before any conversion: on a screen of fewer colours the
    // transparent colour may no longer match its own pixels exactly afterwards.
    std::vector<uint8_t> mask;
    const bool transparent = source->GetTransparent();
    if (transparent) {
        uint8_t* bits = nullptr;
        int32_t size = source->GetTransparencyMask(0, bits, description.MaskWordAligned, description.MaskBitsReversed);
        mask.assign(bits, bits + size);
    }
    // Converting to a screen of 24 or 32 bits keeps every colour of any store as
    // its own pixels give it, so the rows of the source go into the picture as they
    // are, converted once: no working copy of a large picture is made. Screens of
    // fewer colours reduce a working copy (or the source itself) to their depth first.
    std::unique_ptr<TLxBitmap> copy;
    TLxBitmap* work = source;
    const bool keepsColours = screenFormat == pf24bit || screenFormat == pf32bit;
    if (!makeCopy || !keepsColours) {
        if (makeCopy) {
            copy = std::make_unique<TLxBitmap>();
            copy->Assign(source);
            work = copy.get();
        }
        work->SetPixelFormat(screenFormat);
    }
    const int32_t w = work->GetWidth(), h = work->GetHeight();
    TMyIntfImage image(0, 0);
    image.DataDescription(description);
    image.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        widgets::TWColor* row = image.GetScanLine(y);
        DecodeRow(*work->BitmapData, y, reinterpret_cast<TColor*>(row));
        for (int32_t x = 0; x < w; ++x) row[x] &= 0x00FFFFFF;
    }
    copy.reset();
    widgets::TBitmapHandle bitmapHandle;
    widgets::TMaskHandle maskHandle;
    if (transparent) {
        CreateBitmapsWithMask(image, bitmapHandle, maskHandle, description, mask.data(), mask.size());
    } else {
        image.CreateBitmaps(bitmapHandle, maskHandle);
    }
    dest.SetHandles(std::move(bitmapHandle), std::move(maskHandle));
}

void DrawBitmapOnCanvas(TLxBitmap* source, widgets::TCanvas& canvas, int x, int y) {
    widgets::TBitmap temp;
    CopyBitmapToLcl(source, temp, true);
    canvas.Draw(x, y, temp);
}

}  // namespace lx
