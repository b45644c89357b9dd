// Reads GIF87a and GIF89a files into 8-bit bitmaps: the first image of a file, or
// one image after the other from a file that stays open between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/bitmapimage.h"
#include "codecs/gif/gifinputfilestream.h"
#include "codecs/gif/gifrecords.h"

namespace lx {

class EGifError : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

struct DictionaryTree {
    UBYTE1 character;
    uint32_t prefix;
};

class TGifDecoder : public TBitmapImageDecoder {
public:
    TGifDecoder();
    ~TGifDecoder() override;

    // Closes an open input and forgets the file's state (the last graphic control
    // block, the image descriptor and the modes are kept).
    void Reset();
    // Refused while an input stream is open.
    void SetMultiImage(bool value);
    bool GetMultiImage() const { return MultiImage; }
    // Opens the file and reads its first image. In multi-image mode the file stays
    // open and the decoder reads on to the next image or the trailer.
    void ReadImageFile(const std::string& fileName, TLxBitmap* image) override;
    // Decodes the image whose separator was read last.
    void ReadNextImage(TLxBitmap* image);
    bool HasInputStream() const { return InputStream != nullptr; }
    void CloseInputStream() { InputStream.reset(); }

    GifColorTable GlobalColorTable{};
    int32_t GlobalColorCount = 0;
    int32_t ScreenWidth = 0;
    int32_t ScreenHeight = 0;
    bool ImageAvailable = false;
    bool MultiImage = false;
    bool Transparent = false;
    int32_t TransparentIndex = 0;
    std::unique_ptr<TGifInputFileStream> InputStream;
    GifGraphicControlBlock GraphicControlBlock{};
    GifImageDescriptor ImageDescriptor{};

private:
    void ReadHeader(TGifInputFileStream& stream);
    void ReadToNextImage();
    void SkipSubBlocks(const char* errorText);
    void DecodeImage(TLxBitmap* image, int minimumCodeSize, bool interlaced);
};

}  // namespace lx
