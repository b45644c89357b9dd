// A bitmap tied to the GIF decoder and writer: loads the first image of a GIF
// file with its transparent colour, saves itself as one non-interlaced 8-bit image.
// Its file load and both stream operations override TLxBitmap's; the file save is
// TLxBitmap's, which writes through SaveToStream.
#pragma once

#include <memory>
#include <string>

#include "codecs/gif/gifdecoder.h"
#include "codecs/gif/gifwrite.h"
#include "core/canvas.h"

namespace lx {

class TGIFImage : public TCanvasLxBitmap {
public:
    TGIFImage();
    ~TGIFImage() override;
    const char* ClassName() const override { return "TGIFImage"; }

    // Reads the file's first image; the transparent colour is the palette entry
    // named by the graphic control block before it, when its flag is set. A first
    // image of width or height 0 raises EInvalidGraphic "Cannot load image. Invalid
    // or unexpected GIF image format." (the image is then empty, as after any failed
    // load: it is cleared first).
    void LoadFromFile(const std::string& fileName) override;
    // GIF is read from named files only: this leaves the image as it was.
    void LoadFromStream(TStream& stream) override;
    // Converts the image to 8 bits per pixel and writes it from position 0.
    void SaveToStream(TStream& stream) override;

    std::unique_ptr<TGifDecoder> Decoder;
    std::unique_ptr<TGif> Writer;  // only during a save
};

}  // namespace lx
