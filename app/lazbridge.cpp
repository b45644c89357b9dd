#include "app/lazbridge.h"

#include <memory>
#include <vector>

namespace lx {

void CreateBitmapsWithMask(const TMyIntfImage& image, widgets::TBitmapHandle& bitmapHandle,
                           widgets::TMaskHandle& maskHandle, const widgets::TRawImageDescription& description,
                           const uint8_t* maskData, size_t maskSize) {
    if (!widgets::WidgetSet().CreateBitmaps(image, maskData, maskSize, description, bitmapHandle, maskHandle))
        throw widgets::FPImageException("Failed to create bitmaps");
}

void CopyBitmapToLcl(TLxBitmap* source, widgets::TBitmap& dest, bool makeCopy) {
    if (!source) throw EZelBitMapError("No bitmap to show");
    std::unique_ptr<TLxBitmap> copy;
    TLxBitmap* work = source;
    if (makeCopy) {
        copy = std::make_unique<TLxBitmap>();
        copy->Assign(source);
        work = copy.get();
    }
    // An empty bitmap shows as an empty image; the platform is never asked for
    // a picture without pixels.
    if (work->GetEmpty()) {
        dest.FreeImage();
        return;
    }
    widgets::TRawImageDescription description = widgets::ScreenDescription();
    TMyIntfImage image(0, 0);
    image.DataDescription(description);
    image.SetSize(work->GetWidth(), work->GetHeight());
    // The mask is taken before the conversion: on a screen of fewer colours the
    // transparent colour may no longer match its own pixels exactly afterwards.
    std::vector<uint8_t> mask;
    if (work->GetTransparent()) {
        uint8_t* bits = nullptr;
        int32_t size = work->GetTransparencyMask(0, bits, description.MaskWordAligned, description.MaskBitsReversed);
        mask.assign(bits, bits + size);
    }
    work->SetPixelFormat(BitsPerPixelToPixelFormat(static_cast<uint8_t>(description.BitsPerPixel)));
    const int32_t w = work->GetWidth(), h = work->GetHeight();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image.SetColor(x, y, work->GetPixel(x, y));
    widgets::TBitmapHandle bitmapHandle;
    widgets::TMaskHandle maskHandle;
    if (work->GetTransparent()) {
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
