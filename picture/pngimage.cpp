/*
 * Implements the PNG bitmap: file loads run through the owned decoder, which fills this image,
 * saves convert to 32 bits before writing, and stream loads are refused.
 */
#include "picture/pngimage.h"

#include "codecs/png/pngwriter.h"

namespace lx {

TPNGImage::TPNGImage() : Decoder(std::make_unique<TPngDecoder>()) {}

TPNGImage::~TPNGImage() { Decoder.reset(); }

void TPNGImage::LoadFromStream(TStream&) { throw EZelBitMapError("Loading PNG from Stream is not supported"); }

void TPNGImage::LoadFromFile(const std::string& fileName) {
    TLoadTarget target(*this);
    Decoder->ReadImageFile(fileName, this);
    // Reads Palette only after the decoder has filled it, taking the entry at the decoder's
    // transparent index.
    if (Decoder->Transparent) SetTransparentColor(Palette[Decoder->TransparentIndex]);
}

void TPNGImage::SaveToFile(const std::string& fileName) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    SetPixelFormat(pf32bit);
    SavePngFile(this, fileName, fiNone, true);
}

}  // namespace lx
