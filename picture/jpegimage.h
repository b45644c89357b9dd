// A bitmap that reads and writes JPEG files: 24 bits per pixel, with the
// encoder's settings and the decoder's findings about the last file read.
// All four file and stream operations override TLxBitmap's: seen as a
// TLxBitmap (the picture's view) the image reads and writes JPEG.
#pragma once

#include <memory>
#include <string>

#include "codecs/jpeg/jpegdecoder.h"
#include "codecs/jpeg/jpegencoder.h"
#include "core/canvas.h"

namespace lx {

class TJPEGImage : public TCanvasLxBitmap {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    const char* ClassName() const override { return "TJPEGImage"; }

    // Clears the image, makes it 24-bit and reads the file; afterwards
    // Progressive and Comment describe the file.
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;
    // Writes the image (converted to 24 bits) with the settings below; an
    // empty image is refused with "LxBitmap empty".
    void SaveToFile(const std::string& fileName) override;
    void SaveToStream(TStream& stream) override;

    std::unique_ptr<TJpegDecoder> Decoder;
    std::unique_ptr<TJpegEncoder> Encoder;
    bool Grayscale = false;
    bool Progressive = false;
    std::string Comment;  // at most 255 bytes
    int32_t Quality = 30;  // 0..90 in steps of 10 select the encoder's levels; above 90 is stored as 90

private:
    void PrepareSave();
};

}  // namespace lx
