// Reads a PNG file into a bitmap: every colour type and bit depth, Adam7
// interlace, the known ancillary chunks checked for order and size, and the
// transparent entry of a palette image's tRNS chunk.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/zeroedbuffer.h"
#include "codecs/bitmapimage.h"
#include "codecs/io/inflatedecoder.h"
#include "codecs/png/pnginputstream.h"
#include "codecs/png/pngtypes.h"
#include "core/imagegeometry.h"
#include "core/rowkernels.h"

namespace lx {

class EPngError : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

class EBadPngStream : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

struct ColorPalette {
    uint8_t red, green, blue;
};

class TPngDecoder : public TBitmapImageDecoder {
public:
    TPngDecoder() = default;

    void ReadImageFile(const std::string& fileName, TLxBitmap* image) override;
    // Decodes one PNG stream into image: palette, pixel format, size and pixels.
    void ReadImage(TPngInputStream& stream, TLxBitmap* image);

    bool Transparent = false;
    uint8_t TransparentIndex = 0;

    uint32_t ImageHeight = 0, ImageWidth = 0;
    int32_t BitDepth = 0;
    TPngColorType ColorType = TPngColorType::Grayscale;
    int32_t CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;
    uint32_t RowBytes = 0;
    int32_t InterlacePass = 0;
    double Gamma = 0;
    bool DataRead = false, PaletteRead = false, HeaderRead = false, EndRead = false;
    TInflateDecoder Inflate;
    int32_t BackgroundIndex = 0, BackgroundRed = 0, BackgroundGreen = 0, BackgroundBlue = 0;
    int32_t PaletteCount = 0;
    std::array<ColorPalette, 256> Palette{};
    std::string PreviousChunkType;

private:
    void ReadSignature(TPngInputStream& stream);
    void ProcessChunk(TPngInputStream& stream, TLxBitmap* image);
    void ProcessHeader(TPngInputStream& stream, TLxBitmap* image);
    void ProcessPalette(TPngInputStream& stream);
    void ProcessData(TPngInputStream& stream, TLxBitmap* image);
    void ReadNoninterlacedImage(TPngInputStream& stream, TLxBitmap* image);
    void ReadInterlacedPass(TPngInputStream& stream, TLxBitmap* image);
    void ReadRow(TPngInputStream& stream, uint32_t bytes);
    // Unfilters bytes filtered bytes x into the current row.
    void FilterRow(uint8_t filter, const uint8_t* x, uint32_t bytes);
    // Writes count pixels of the current row to row y, from column x0 in steps of dx.
    void CopyPixels(TLxBitmap* image, uint32_t y, uint32_t x0, uint32_t dx, uint32_t count);
    void ProcessBackground(TPngInputStream& stream);
    void ProcessGamma(TPngInputStream& stream);
    void ProcessChromaticities(TPngInputStream& stream);
    void ProcessHistogram(TPngInputStream& stream);
    void ProcessSignificantBits(TPngInputStream& stream);
    void ProcessTransparency(TPngInputStream& stream);
    void ProcessPhysicalDimensions(TPngInputStream& stream);
    void ProcessTime(TPngInputStream& stream);
    void ProcessText(TPngInputStream& stream, const char* message);
    void HandPaletteToImage(TLxBitmap* image, int32_t count);
    uint32_t PassRowBytes(uint32_t pixels) const;
    // The sample layout of a row, for the row kernel.
    TRowLayout RowLayout() const;
    // Bytes of filtered rows (filter bytes included) the header's image is made of.
    uint64_t ClaimedDataBytes() const;
    void CallProgress(const char* text, uint32_t percent);

    TZeroedBuffer RowBuffers[2];
    int32_t CurrentRow = 0;
    int32_t GreyCount = 0;
    uint32_t FBytesPerPixel = 1;  // filter distance
    uint32_t FStoreBytes = 1;     // bytes of a store pixel
    TRowKernel FKernel = nullptr;  // file row to store pixels, chosen at the header
    TDecodeBudget FBudget;         // the bitmap and the row buffers of this read
};

}  // namespace lx
