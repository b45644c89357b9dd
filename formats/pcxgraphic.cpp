#include "formats/pcxgraphic.h"

#include <algorithm>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "core/palette.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "PCX or SCR";
constexpr const char kFormatLabel[] = "PCX";
constexpr const char kReadError[] = "Stream read error";
constexpr size_t kHeaderSize = 128;
constexpr int64_t kTrailerSize = 769;  // marker 12 and 256 entries of red, green, blue

struct THeader {
    uint8_t Manufacturer = 0;
    uint8_t Version = 0;
    uint8_t Encoding = 0;
    uint8_t BitsPerPixel = 0;  // per plane
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t XResolution = 0;
    uint16_t YResolution = 0;
    const uint8_t* ColorMap = nullptr;  // 16 entries of red, green, blue
    uint8_t Planes = 0;
    uint16_t BytesPerLine = 0;
    uint16_t PaletteInfo = 0;

    explicit THeader(const uint8_t* p) {
        Manufacturer = p[0];
        Version = p[1];
        Encoding = p[2];
        BitsPerPixel = p[3];
        Width = int32_t{LoadLE16(p + 8)} - LoadLE16(p + 4) + 1;
        Height = int32_t{LoadLE16(p + 10)} - LoadLE16(p + 6) + 1;
        XResolution = LoadLE16(p + 12);
        YResolution = LoadLE16(p + 14);
        ColorMap = p + 16;
        Planes = p[65];
        BytesPerLine = LoadLE16(p + 66);
        PaletteInfo = LoadLE16(p + 68);
    }
};

// Output bytes that the packets of size bytes make, counted up to want.
uint64_t PacketOutput(const uint8_t* p, size_t size, uint64_t want) {
    uint64_t out = 0;
    size_t i = 0;
    while (out < want && i < size) {
        const uint8_t b = p[i++];
        if (b < 0xC0) {
            ++out;
        } else {
            if (i == size) break;
            ++i;
            out += b & 0x3Fu;
        }
    }
    return out;
}

// One row of four 1-bit planes (bytesPerLine bytes each) to a 4-bit store row: the nibble
// of a pixel holds plane 0 in bit 0 to plane 3 in bit 3; the first pixel of a store byte
// sits in its low nibble.
void MergePlanes(const uint8_t* row, size_t bytesPerLine, uint8_t* line, uint32_t width) {
    const uint8_t* plane[4] = {row, row + bytesPerLine, row + 2 * bytesPerLine, row + 3 * bytesPerLine};
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t byte = x >> 3, shift = 7 - (x & 7);
        const uint8_t nibble = static_cast<uint8_t>(((plane[0][byte] >> shift) & 1) | ((plane[1][byte] >> shift) & 1) << 1 |
                                                    ((plane[2][byte] >> shift) & 1) << 2 | ((plane[3][byte] >> shift) & 1) << 3);
        line[x >> 1] |= static_cast<uint8_t>(nibble << ((x & 1) * 4));
    }
}

}  // namespace

bool TPCXGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(kHeaderSize)) return false;
        const uint8_t* p = r.TryTake(kHeaderSize);
        if (!p) return false;
        const THeader h(p);
        return (h.Manufacturer == 10 || h.Manufacturer == 12) &&
               (h.Version == 0 || h.Version == 2 || h.Version == 3 || h.Version == 5) && h.Encoding <= 1;
    });
}

bool TPCXGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    uint8_t bytes[kHeaderSize] = {};
    {
        TBoundedReader r(stream);
        if (!r.TryRead(bytes, kHeaderSize)) return false;
    }
    const THeader h(bytes);
    if (h.Manufacturer != 10 && h.Manufacturer != 205) return false;
    TImageProperties& p = ImageProperties;
    p.Width = static_cast<uint32_t>(std::max(h.Width, 0));
    p.Height = static_cast<uint32_t>(std::max(h.Height, 0));
    p.SamplesPerPixel = h.Planes;
    p.BitsPerSample = h.BitsPerPixel;
    p.BitsPerPixel = static_cast<uint8_t>(h.Planes * h.BitsPerPixel);
    p.ColorScheme = h.Planes * h.BitsPerPixel > 8 ? csRGB : csIndexed;
    p.Compression = h.Encoding == 1 ? ctRLE : ctNone;
    p.XResolution = h.XResolution;
    p.YResolution = h.YResolution;
    return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    stream.Seek(BasePosition, soFromBeginning);
    Framed([&] {
        ProgressStart(gs::vxspreparing);
        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        uint8_t bytes[kHeaderSize];
        r.Read(bytes, kHeaderSize);
        const THeader h(bytes);
        if (h.Manufacturer != 10 && h.Manufacturer != 205) RaiseInvalidImage();
        if (h.Width < 1 || h.Height < 1) RaiseInvalidImage();  // XMax below XMin, or YMax below YMin
        const TImageProperties& ip = ImageProperties;

        // The plane and depth combinations of the format, and rows long enough for the width.
        const uint32_t planes = h.Planes, bits = h.BitsPerPixel;
        TPixelFormat format = pfCustom;
        if (planes == 1 && bits == 1) format = pf1bit;
        else if (planes == 1 && (bits == 2 || bits == 4)) format = pf4bit;
        else if (planes == 4 && bits == 1) format = pf4bit;
        else if (planes == 1 && bits == 8) format = pf8bit;
        else if (planes == 3 && bits == 8) format = pf24bit;
        const uint64_t width = h.Width > 0 ? static_cast<uint64_t>(h.Width) : 0;
        if (format == pfCustom || uint64_t{h.BytesPerLine} * 8 < width * bits)
            vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kFormatLabel);

        TColorManager& cm = *ColorManager;
        const bool indexed = format != pf24bit;
        cm.SetSourceColorScheme(ip.ColorScheme);
        cm.SetSourceBitsPerSample(ip.BitsPerSample);
        cm.SetSourceSamplesPerPixel(ip.SamplesPerPixel);
        cm.SetTargetColorScheme(indexed ? csIndexed : csBGR);
        cm.SetTargetBitsPerSample(ip.BitsPerPixel == 2 ? 4 : ip.BitsPerSample);
        cm.SetTargetSamplesPerPixel(ip.SamplesPerPixel);

        // The data: everything after the header, but the palette at the end of a 256-colour file.
        const int64_t fileEnd = r.Size();
        int64_t dataSize = fileEnd - r.Position();
        bool trailer = false;
        if (format == pf8bit && dataSize >= kTrailerSize) {
            r.Seek(fileEnd - kTrailerSize);
            trailer = r.U8() == 12;
            r.Seek(kHeaderSize);
            if (trailer) dataSize -= kTrailerSize;
        }

        // The palette.
        bool setPalette = true;
        TMaxLogPalette palette{};
        palette.palVersion = 0x300;
        switch (format) {
            case pf4bit:
                if (h.Version == 3) palette = *DefaultPalette;
                else if (h.PaletteInfo == 2) palette = cm.CreateGrayscalePalette(false);
                else palette = cm.CreateColorPalette({h.ColorMap}, pfInterlaced8Triple, 16, false);
                break;
            case pf1bit: palette = cm.CreateGrayscalePalette(false); break;
            case pf8bit:
                if (trailer) {
                    r.Seek(fileEnd - kTrailerSize + 1);
                    palette = cm.CreateColorPalette({r.Take(768)}, pfInterlaced8Triple, 256, false);
                    r.Seek(kHeaderSize);
                } else if (h.PaletteInfo == 2) {
                    palette = cm.CreateGrayscalePalette(false);
                } else {
                    // A 256-colour file ends with its palette: without it the file is cut short.
                    r.Fail();
                }
                break;
            default: setPalette = false; break;
        }

        // A size the data cannot hold is refused before anything is sized.
        const uint64_t lineSize = uint64_t{planes} * h.BytesPerLine;
        const uint64_t height = h.Height > 0 ? static_cast<uint64_t>(h.Height) : 0;
        const uint64_t imageSize = height * lineSize;
        if (!InputCanCover(imageSize, static_cast<uint64_t>(dataSize), h.Encoding == 1 ? 63 : 1)) r.Fail();
        if (imageSize > 0x7FFFFFFF) RaiseInvalidImage();
        StartImage(format, h.Width, h.Height);
        if (setPalette) SetLogPalette(&palette);

        TZeroedBuffer unpacked;
        const uint8_t* image;
        if (h.Encoding == 1) {
            ChargeMemory(static_cast<int64_t>(imageSize) + dataSize);
            unpacked.Allocate(imageSize);
            const uint8_t* packed = r.Take(static_cast<size_t>(dataSize));
            const int32_t packedSize = static_cast<int32_t>(std::min<int64_t>(dataSize, 0x7FFFFFFF));
            if (PacketOutput(packed, static_cast<size_t>(packedSize), imageSize) < imageSize) r.Fail();
            TPCXRLEDecoder decoder;
            uint8_t* dest = unpacked.data();
            decoder.DecodeInit();
            decoder.Decode(packed, dest, packedSize, static_cast<int32_t>(imageSize));
            decoder.DecodeEnd();
            image = unpacked.data();
        } else {
            image = r.Take(static_cast<size_t>(imageSize));
        }
        ProgressEnd();

        ProgressStart(gs::vxstransfering);
        const uint32_t w = static_cast<uint32_t>(h.Width);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = image + y * lineSize;
            if (planes == 4)
                MergePlanes(row, h.BytesPerLine, GetScanLine(static_cast<int32_t>(y)), w);
            else if (planes == 3)
                TransferRow({row, row + h.BytesPerLine, row + 2 * size_t{h.BytesPerLine}}, static_cast<int32_t>(y), w);
            else
                TransferRow({row}, static_cast<int32_t>(y), w);
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
