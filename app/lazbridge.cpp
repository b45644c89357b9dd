#include "app/lazbridge.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "core/pixelrows.h"

namespace lx {

namespace {

const char* const kTooLargeToShow = "Picture too large to show: %d x %d pixels";

// One display copy may take at most this share of the memory available. Beside it
// live the picture itself (at 48 or 64 bits a pixel twice the copy's size) and,
// while a pick or the next open makes a new copy, the copy still shown: four
// copies' worth in the worst case, which may take half of the memory available and
// must leave the other half to the rest of the program and of the machine. (A
// quarter refused the run-length pictures of 6 GB as 32 bits on a machine of 24 GB
// by a hair only; an eighth still shows a 16000 x 12000 photograph, 768 MB, with
// 6 GB available.)
constexpr uint64_t kMemoryShare = 8;

[[noreturn]] void RefuseTooLarge(int32_t width, int32_t height) {
    throw widgets::FPImageException(Format(kTooLargeToShow, width, height));
}

}  // namespace

uint64_t DisplayCopyBytes(int32_t width, int32_t height, bool transparent,
                          const widgets::TRawImageDescription& description) {
    if (width <= 0 || height <= 0) return 0;
    // At most 2^62 pixels and 2^59 mask bytes: the sum fits in 64 bits.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    uint64_t bytes = pixels * sizeof(widgets::TWColor);
    if (transparent) {
        const uint64_t mask = static_cast<uint64_t>(description.MaskRowBytes(width)) * static_cast<uint64_t>(height);
        bytes = bytes > UINT64_MAX - mask ? UINT64_MAX : bytes + mask;
    }
    return bytes;
}

void WeighDisplayCopy(int32_t width, int32_t height, bool transparent,
                      const widgets::TRawImageDescription& description, uint64_t availableMemory) {
    if (width > description.MaxSide || height > description.MaxSide) RefuseTooLarge(width, height);
    if (DisplayCopyBytes(width, height, transparent, description) > availableMemory / kMemoryShare)
        RefuseTooLarge(width, height);
}

TImageAdmission AdmitShowablePictures() {
    // The screen and the memory available are taken once, before the load: a reader may
    // pass the gate more than once (a plan, then the picture; every frame of an animation),
    // and each is weighed against the same room without asking the system again.
    const widgets::TRawImageDescription description = widgets::ScreenDescription();
    const uint64_t availableMemory = widgets::AvailableMemory();
    // The copy's share holds its bitmap too: a store takes at most twice the copy's bytes
    // (64 bits a pixel), so a copy within an eighth of the memory available keeps the
    // bitmap and the copy within three eighths, and with the copy still shown within half.
    // Weighed without a mask: a transparent picture's is weighed with its copy.
    return [description, availableMemory](const TImageGeometry& geometry) {
        WeighDisplayCopy(geometry.Width, geometry.Height, false, description, availableMemory);
    };
}

void CreateBitmapsWithMask(const TMyIntfImage& image, widgets::TBitmapHandle& bitmapHandle,
                           widgets::TMaskHandle& maskHandle, const widgets::TRawImageDescription& description,
                           const uint8_t* maskData, size_t maskSize) {
    if (!widgets::WidgetSet().CreateBitmaps(image, maskData, maskSize, description, bitmapHandle, maskHandle))
        throw widgets::FPImageException("Failed to create bitmaps");
}

namespace {

// The copy of a picture weighed and found showable.
void CopyShowable(TLxBitmap* source, widgets::TBitmap& dest, bool makeCopy,
                  const widgets::TRawImageDescription& description) {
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
    // The new picture's pixels are zeros not yet written; every one of them is written
    // below, so its pages are made present at once (a few calls, not a fault a page).
    image.SetSize(w, h);
    if (w > 0 && h > 0)
        PrepareForWriting(image.GetScanLine(0), static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(widgets::TWColor));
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

}  // namespace

void CopyBitmapToLcl(TLxBitmap* source, widgets::TBitmap& dest, bool makeCopy) {
    if (!source) throw EZelBitMapError("No bitmap to show");
    // An empty bitmap shows as an empty image; the platform is never asked for
    // a picture without pixels.
    if (source->GetEmpty()) {
        dest.FreeImage();
        return;
    }
    const widgets::TRawImageDescription description = widgets::ScreenDescription();
    const int32_t width = source->GetWidth(), height = source->GetHeight();
    // A picture that cannot be shown is refused before anything is made: its copy
    // would make every row of a sparse picture present, or not fit at all.
    WeighDisplayCopy(width, height, source->GetTransparent(), description, widgets::AvailableMemory());
    try {
        CopyShowable(source, dest, makeCopy, description);
    } catch (const std::bad_alloc&) {
        // The memory ran out on the way all the same (others took it meanwhile).
        RefuseTooLarge(width, height);
    }
}

void DrawBitmapOnCanvas(TLxBitmap* source, widgets::TCanvas& canvas, int x, int y) {
    widgets::TBitmap temp;
    CopyBitmapToLcl(source, temp, true);
    canvas.Draw(x, y, temp);
}

}  // namespace lx
