#include "picture/gifimage.h"

namespace lx {

TGIFImage::TGIFImage() : Decoder(std::make_unique<TGifDecoder>()) {}

TGIFImage::~TGIFImage() { Decoder.reset(); }

void TGIFImage::LoadFromFile(const std::string& fileName) {
    Clear();
    SetTransparent(false);
    Decoder->ReadImageFile(fileName, this);
    if (TransparentColorFlag(Decoder->GraphicControlBlock)) SetTransparentColor(Palette[Decoder->GraphicControlBlock.transparentcolor]);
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
