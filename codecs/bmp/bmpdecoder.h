// BMP reader: Windows info headers (40 bytes and later versions) and the 12-byte
// OS/2 core header; 1, 4, 8, 16, 24 and 32 bits per pixel; RLE4, RLE8 and bit fields.
#pragma once

#include <array>
#include <cstdint>

#include "base/streams.h"
#include "codecs/bitmapimage.h"
#include "core/lxbitmap.h"

namespace lx {

class TBoundedReader;

class EBmpError : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

// ---------------------------------------------------------------- file layouts
// Little-endian on disk; read and written field by field (see bmpdecoder.cpp).

struct TBITMAPFILEHEADER {
    uint16_t bfType = 0;  // "BM" = 19778
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BITMAPCOREHEADER {
    uint32_t bcSize = 0;
    uint16_t bcWidth = 0;
    uint16_t bcHeight = 0;
    uint16_t bcPlanes = 0;
    uint16_t bcBitCount = 0;
};

struct TBITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // negative: rows stored top-down
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct TCIEXYZ {
    int32_t ciexyzX = 0;
    int32_t ciexyzY = 0;
    int32_t ciexyzZ = 0;
};

struct TCIEXYZTRIPLE {
    TCIEXYZ ciexyzRed;
    TCIEXYZ ciexyzGreen;
    TCIEXYZ ciexyzBlue;
};

// The 108-byte header of the later versions: the info header, then the bit-field
// masks (at offsets 40, 44, 48 and 52), the colour space and its end points.
struct TBITMAPV4HEADER {
    TBITMAPINFOHEADER Info;
    uint32_t bV4RedMask = 0;
    uint32_t bV4GreenMask = 0;
    uint32_t bV4BlueMask = 0;
    uint32_t bV4AlphaMask = 0;
    uint32_t bV4CSType = 0;
    TCIEXYZTRIPLE bV4Endpoints;
    uint32_t bV4GammaRed = 0;
    uint32_t bV4GammaGreen = 0;
    uint32_t bV4GammaBlue = 0;
};

using RGBTRIPLE = TRGBTriple;
using RGBQUAD = TRGBQuad;

struct TColorRGB {
    uint8_t r, g, b;
};
// Four bytes whose first three are a TColorRGB.
struct TColorRGBA {
    TColorRGB rgb;
    uint8_t a;
};
using PColorRGB = TColorRGB*;
using PColorRGBA = TColorRGBA*;

struct RLEOPCODE {
    uint8_t Count;
    uint8_t Value;
};

constexpr uint16_t kBmpType = 19778;
constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;
constexpr int kInfoHeaderSize = 40;

// Compression codes.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

namespace bmp {
TBITMAPFILEHEADER ParseFileHeader(const uint8_t* p);
TBITMAPINFOHEADER ParseInfoHeader(const uint8_t* p);
void SerializeFileHeader(const TBITMAPFILEHEADER& h, uint8_t* p);
void SerializeInfoHeader(const TBITMAPINFOHEADER& h, uint8_t* p);
}  // namespace bmp

class TBmpDecoder : public TBitmapImageDecoder {
public:
    TBmpDecoder() = default;

    // Reads one BMP from the stream's current position into the image. Raises
    // EBmpError for damaged or unsupported files, EZelBitMapError for a 16-bit
    // mask layout the pixel stores cannot hold, EGraphicsAbort when the progress
    // callback cancels. Headers, sizes and (for uncompressed rows) the length of
    // the data are checked before the image is touched; after an error in the
    // pixels the image keeps what was written so far.
    void ReadImage(TStream& stream, TLxBitmap* image);

    std::array<RGBQUAD, 256> ColorTable{};
    uint32_t ColorCount = 0;
    TBITMAPINFOHEADER InfoHeader;

private:
    struct TPlan;

    void Progress(int64_t index, int64_t count);
    // Headers, colour table and the gap before the pixels; everything checked, the image untouched.
    TPlan ReadHeaders(TBoundedReader& in);
    void ReadUncompressed(TBoundedReader& in, TLxBitmap* image, const TPlan& plan);
    static bool RleEscape(TBoundedReader& in, uint8_t code, int64_t& row, int64_t& column);
    void ReadRle8(TBoundedReader& in, TLxBitmap* image);
    void ReadRle4(TBoundedReader& in, TLxBitmap* image);
};

}  // namespace lx
