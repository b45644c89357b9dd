// The display bridge: turns a library bitmap into a displayable bitmap of the
// widget layer, converted to the screen's depth, with a mask when it is transparent.
#pragma once

#include "core/imagegeometry.h"
#include "core/lxbitmap.h"
#include "widgets/widgets.h"

namespace lx {

// The interface image the bridge fills; nothing of its own.
class TMyIntfImage : public widgets::TLazIntfImage {
public:
    using widgets::TLazIntfImage::TLazIntfImage;
};

// The bytes a display copy of a width x height picture takes: 4 a pixel, and the
// mask in the screen's layout when it is transparent (at most UINT64_MAX).
uint64_t DisplayCopyBytes(int32_t width, int32_t height, bool transparent,
                          const widgets::TRawImageDescription& description);
// Refuses, before anything is made, a display copy that the screen cannot take (a
// side beyond its MaxSide) or that would take more than an eighth of the memory
// available: raises FPImageException "Picture too large to show: W x H pixels".
void WeighDisplayCopy(int32_t width, int32_t height, bool transparent,
                      const widgets::TRawImageDescription& description, uint64_t availableMemory);

// The check a program arms (TImageAdmissionScope) for the scope of a load whose
// picture it will show: once a reader knows the size of a picture (the size gate
// admits it) and before a pixel is decoded, it refuses one whose bitmap and display
// copy could not be shown with the memory available when the load began:
// WeighDisplayCopy on the screen, whose share of the memory holds the bitmap too.
// Raises FPImageException "Picture too large to show: W x H pixels".
TImageAdmission AdmitShowablePictures();

// Copies source into dest (a working copy when makeCopy, else source itself is
// converted). An empty source gives an empty dest. A picture too large to show
// (WeighDisplayCopy, or memory running out on the way) raises FPImageException
// "Picture too large to show: W x H pixels". On error dest stays as it was.
void CopyBitmapToLcl(TLxBitmap* source, widgets::TBitmap& dest, bool makeCopy);
// Draws source on the canvas with its top-left corner at (x, y), honouring its mask.
void DrawBitmapOnCanvas(TLxBitmap* source, widgets::TCanvas& canvas, int x, int y);
// Creates the bitmap and mask handles of image with the mask described by
// description; raises FPImageException "Failed to create bitmaps" when the platform cannot.
void CreateBitmapsWithMask(const TMyIntfImage& image, widgets::TBitmapHandle& bitmapHandle,
                           widgets::TMaskHandle& maskHandle, const widgets::TRawImageDescription& description,
                           const uint8_t* maskData, size_t maskSize);

}  // namespace lx
