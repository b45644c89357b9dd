// A bitmap that reads and writes BMP files through its stream operations, which
// override TLxBitmap's; TLxBitmap's file operations reach them.
#pragma once

#include <memory>

#include "codecs/bmp/bmpdecoder.h"
#include "codecs/bmp/bmpencoder.h"
#include "core/canvas.h"

namespace lx {

class TBMPImage : public TCanvasLxBitmap {
public:
    TBMPImage();
    ~TBMPImage() override;
    const char* ClassName() const override { return "TBMPImage"; }

    // Reads a BMP from the start of the stream (the image is cleared first).
    void LoadFromStream(TStream& stream) override;
    // Writes the image at its own depth, run-length coded for 4 and 8 bits while UseRLE is set.
    void SaveToStream(TStream& stream) override;

    std::unique_ptr<TBmpDecoder> Decoder;
    std::unique_ptr<TBmpEncoder> Encoder;
    bool UseRLE = true;
};

}  // namespace lx
