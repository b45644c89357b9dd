/*
 * Connects TJPEGImage to its JPEG decoder and encoder. Both loads force 24 bits and read inside a
 * scope that releases the decoder's buffers even when the read throws. They then copy the file's
 * progressive flag and comment. Both saves first run PrepareSave, which clamps the settings and
 * hands them to the encoder.
 */
#include "picture/jpegimage.h"

namespace lx {

TJPEGImage::TJPEGImage() : Decoder(std::make_unique<TJpegDecoder>()), Encoder(std::make_unique<TJpegEncoder>()) {}

TJPEGImage::~TJPEGImage() {
    Decoder.reset();
    Encoder.reset();
}

namespace {
// An image is read once as a rule: its decoder keeps no storage afterwards.
struct TReleaseAfterRead {
    TJpegDecoder& Decoder;
    ~TReleaseAfterRead() { Decoder.ReleaseBuffers(); }
};
}  // namespace

void TJPEGImage::LoadFromFile(const std::string& fileName) {
    TLoadTarget target(*this);
    SetPixelFormat(pf24bit);
    {
        TReleaseAfterRead release{*Decoder};
        Decoder->ReadImageFile(fileName, this);
    }
    Progressive = Decoder->GetProgressive();
    Comment = Decoder->GetComment();
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    TLoadTarget target(*this);
    SetPixelFormat(pf24bit);
    {
        TReleaseAfterRead release{*Decoder};
        Decoder->ReadImageStream(stream, this);
    }
    Progressive = Decoder->GetProgressive();
    Comment = Decoder->GetComment();
}

void TJPEGImage::PrepareSave() {
    SetPixelFormat(pf24bit);
    // A grayscale save is never progressive, and the stored setting is cleared too.
    if (Grayscale) Progressive = false;
    if (Quality > 90) Quality = 90;
    // Integer division maps quality 0..90 to encoder levels 0..9: 75 gives 7.
    Encoder->SetQuality(Quality / 10);
    Encoder->Grayscale = Grayscale;
    Encoder->Comment = Comment.size() > 255 ? Comment.substr(0, 255) : Comment;
    Encoder->SetProgressive(Progressive);
}

void TJPEGImage::SaveToFile(const std::string& fileName) {
    PrepareSave();
    Encoder->WriteImageFile(fileName, this);
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    PrepareSave();
    Encoder->WriteImageStream(stream, this);
}

}  // namespace lx
