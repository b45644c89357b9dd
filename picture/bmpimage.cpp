/*
 * Connects TBMPImage's stream load and save to its BMP decoder and encoder; both start at the
 * stream's position 0.
 */
#include "picture/bmpimage.h"

namespace lx {

TBMPImage::TBMPImage() : Decoder(std::make_unique<TBmpDecoder>()), Encoder(std::make_unique<TBmpEncoder>()) {}

TBMPImage::~TBMPImage() {
    Decoder.reset();
    Encoder.reset();
}

void TBMPImage::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    TLoadTarget target(*this);
    Decoder->ReadImage(stream, this);
}

void TBMPImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    stream.SetPosition(0);
    Encoder->SetBitCount(GetPixelFormat() == pf15bit ? 15 : GetBitsPerPixel());
    // Run-length coding is used only at 4 and 8 bits, and other depths ignore UseRLE.
    Encoder->UseRLE = UseRLE && (GetBitsPerPixel() == 4 || GetBitsPerPixel() == 8);
    Encoder->WriteImage(stream, this);
}

}  // namespace lx
