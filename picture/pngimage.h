// A bitmap that reads PNG files through the PNG decoder and writes them through
// the PNG writer. PNG is read from files only. The file operations and the stream
// load override TLxBitmap's; the stream save is TLxBitmap's (the LXB stream).
#pragma once

#include <memory>

#include "codecs/png/pngdecoder.h"
#include "core/canvas.h"

namespace lx {

class TPNGImage : public TCanvasLxBitmap {
public:
    TPNGImage();
    ~TPNGImage() override;
    const char* ClassName() const override { return "TPNGImage"; }

    // Always raises "Loading PNG from Stream is not supported"; the image is unchanged.
    void LoadFromStream(TStream& stream) override;
    // Clears the image and reads the file; a transparent palette entry becomes the
    // transparent colour.
    void LoadFromFile(const std::string& fileName) override;
    // Converts the image to 32 bits per pixel and writes it unfiltered, keeping
    // the colours of transparent pixels apart. An empty image is refused before
    // the file is created.
    void SaveToFile(const std::string& fileName) override;

    std::unique_ptr<TPngDecoder> Decoder;
};

}  // namespace lx
