#include "picture/gifimage.h"

namespace lx {

TGIFImage::TGIFImage() : Decoder(std::make_unique<TGifDecoder>()) {}

TGIFImage::~TGIFImage() { Decoder.reset(); }

void TGIFImage::LoadFromFile(const std::string& fileName) {
    Clear();
    SetTransparent(false);
    Decoder->ReadImageFile(fileName, this);
    // The decoder's transparency of this file: its graphic control block alone may
    // still be the one of a file read before, when this one has none.
    if (Decoder->Transparent) SetTransparentColor(Palette[static_cast<size_t>(Decoder->TransparentIndex & 0xFF)]);
}

void TGIFImage::LoadFromStream(TStream&) {}

void TGIFImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    SetPixelFormat(pf8bit);
    stream.SetPosition(0);
    struct WriterScope {
        std::unique_ptr<TGif>& writer;
        ~WriterScope() {
            if (writer) writer->FreeAll();
            writer.reset();
        }
    } scope{Writer};
    Writer = std::make_unique<TGif>();
    Writer->AddImage(this);
    if (GetTransparent()) Writer->SetTransparentColor(TransparentColor);
    Writer->SetInterlaced(false);
    Writer->SaveToStream(stream);
}

}  // namespace lx
