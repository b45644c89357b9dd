#include "formats/pcxgraphic.h"

#include <algorithm>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "core/imagegeometry.h"
#include "core/palette.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace pcx {

constexpr const char kLabel[] = "PCX or SCR";
constexpr const char kFormatLabel[] = "PCX";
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
    uint8_t ColorMap[48] = {};  // 16 entries of red, green, blue
    uint8_t Planes = 0;
    uint16_t BytesPerLine = 0;
    uint16_t PaletteInfo = 0;

    THeader() = default;
    explicit THeader(const uint8_t* p) {
        Manufacturer = p[0];
        Version = p[1];
        Encoding = p[2];
        BitsPerPixel = p[3];
        Width = int32_t{LoadLE16(p + 8)} - LoadLE16(p + 4) + 1;
        Height = int32_t{LoadLE16(p + 10)} - LoadLE16(p + 6) + 1;
        XResolution = LoadLE16(p + 12);
        YResolution = LoadLE16(p + 14);
        std::memcpy(ColorMap, p + 16, sizeof ColorMap);
        Planes = p[65];
        BytesPerLine = LoadLE16(p + 66);
        PaletteInfo = LoadLE16(p + 68);
    }
};

// The 128-byte header at the reader's position, consumed; false when the bytes are too few.
bool ParseHeader(TBoundedReader& r, THeader& h) {
    const uint8_t* p = r.TryTake(kHeaderSize);
    if (!p) return false;
    h = THeader(p);
    return true;
}

// The store format of a plane and depth combination of the format; pfCustom for others.
TPixelFormat FormatOf(uint32_t planes, uint32_t bits) {
    if (planes == 1 && bits == 1) return pf1bit;
    if (planes == 1 && (bits == 2 || bits == 4)) return pf4bit;
    if (planes == 4 && bits == 1) return pf4bit;
    if (planes == 1 && bits == 8) return pf8bit;
    if (planes == 3 && bits == 8) return pf24bit;
    return pfCustom;
}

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

}  // namespace pcx

bool TPCXGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        pcx::THeader h;
        if (r.Remaining() <= static_cast<int64_t>(pcx::kHeaderSize) || !pcx::ParseHeader(r, h)) return false;
        return (h.Manufacturer == 10 || h.Manufacturer == 12) &&
               (h.Version == 0 || h.Version == 2 || h.Version == 3 || h.Version == 5) && h.Encoding <= 1;
    });
}

bool TPCXGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    pcx::THeader h;
    {
        TBoundedReader r(stream);
        if (!pcx::ParseHeader(r, h)) return false;
    }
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

struct TPCXGraphic::TPlan {
    TImagePlan Image;
    pcx::THeader Header;
    bool Trailer = false;   // a 256-colour palette ends the file
    int64_t DataSize = 0;   // the bytes of the rows (the trailer left out)
    uint64_t LineSize = 0;  // planes × bytes per plane line
};

// The palette of the plan's format: the default one, a grey ramp, the header's 16 colours,
// or the 256 colours at the end of the file (the reader is left at the data's start).
void TPCXGraphic::PlanPalette(TBoundedReader& r, TPlan& plan) {
    const pcx::THeader& h = plan.Header;
    TImagePlan& image = plan.Image;
    TColorManager& cm = *ColorManager;
    image.Palette = TImagePlan::plGiven;
    image.LogPalette.palVersion = 0x300;
    switch (image.Format) {
        case pf4bit:
            if (h.Version == 3) image.LogPalette = *DefaultPalette;
            else if (h.PaletteInfo == 2) image.Palette = TImagePlan::plGrey;
            else image.LogPalette = cm.CreateColorPalette({h.ColorMap}, pfInterlaced8Triple, 16, false);
            break;
        case pf1bit: image.Palette = TImagePlan::plGrey; break;
        case pf8bit:
            if (plan.Trailer) {
                r.Seek(r.Size() - pcx::kTrailerSize + 1);
                image.LogPalette = cm.CreateColorPalette({r.Take(768)}, pfInterlaced8Triple, 256, false);
                r.Seek(pcx::kHeaderSize);
            } else if (h.PaletteInfo == 2) {
                image.Palette = TImagePlan::plGrey;
            } else {
                // A 256-colour file ends with its palette: without it the file is cut short.
                r.Fail();
            }
            break;
        default: image.Palette = TImagePlan::plNone; break;
    }
}

TPCXGraphic::TPlan TPCXGraphic::PlanImage(TBoundedReader& r) {
    TPlan plan;
    pcx::THeader& h = plan.Header;
    if (!pcx::ParseHeader(r, h)) r.Fail();
    if (h.Manufacturer != 10 && h.Manufacturer != 205) RaiseInvalidImage();
    if (h.Width < 1 || h.Height < 1) RaiseInvalidImage();  // XMax below XMin, or YMax below YMin

    // The plane and depth combinations of the format, and rows long enough for the width.
    TImagePlan& image = plan.Image;
    image.Format = pcx::FormatOf(h.Planes, h.BitsPerPixel);
    image.Width = h.Width;
    image.Height = h.Height;
    if (image.Format == pfCustom || h.BytesPerLine < PackedRowBytes(static_cast<uint64_t>(h.Width), h.BitsPerPixel))
        vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, pcx::kFormatLabel);
    const TImageProperties& ip = ImageProperties;
    const bool indexed = image.Format != pf24bit;
    image.Source = TSampleLayout(ip.ColorScheme, ip.BitsPerSample, ip.SamplesPerPixel, {}, h.Planes == 3);
    image.Target = TSampleLayout(indexed ? csIndexed : csBGR, ip.BitsPerPixel == 2 ? 4 : ip.BitsPerSample, ip.SamplesPerPixel);
    ColorManager->SetLayout(image.Source, image.Target);

    // The data: everything after the header, but the palette at the end of a 256-colour file.
    plan.DataSize = r.Size() - r.Position();
    if (image.Format == pf8bit && plan.DataSize >= pcx::kTrailerSize) {
        r.Seek(r.Size() - pcx::kTrailerSize);
        plan.Trailer = r.U8() == 12;
        r.Seek(pcx::kHeaderSize);
        if (plan.Trailer) plan.DataSize -= pcx::kTrailerSize;
    }
    PlanPalette(r, plan);

    // A size the data cannot hold is refused before anything is sized.
    plan.LineSize = uint64_t{h.Planes} * h.BytesPerLine;
    const uint64_t imageSize = uint64_t(h.Height) * plan.LineSize;
    if (!InputCanCover(imageSize, static_cast<uint64_t>(plan.DataSize), h.Encoding == 1 ? 63 : 1)) r.Fail();
    if (imageSize > 0x7FFFFFFF) RaiseInvalidImage();
    return plan;
}

// The image's rows, one after the other: straight from the reader, or unpacked.
const uint8_t* TPCXGraphic::ReadImageData(TBoundedReader& r, const TPlan& plan, TZeroedBuffer& unpacked) {
    const uint64_t imageSize = uint64_t(plan.Image.Height) * plan.LineSize;
    if (plan.Header.Encoding != 1) return r.Take(static_cast<size_t>(imageSize));
    ChargeMemory(static_cast<int64_t>(imageSize) + plan.DataSize);
    unpacked.Allocate(imageSize);
    const uint8_t* packed = r.Take(static_cast<size_t>(plan.DataSize));
    const int32_t packedSize = static_cast<int32_t>(std::min<int64_t>(plan.DataSize, 0x7FFFFFFF));
    if (pcx::PacketOutput(packed, static_cast<size_t>(packedSize), imageSize) < imageSize) r.Fail();
    TPCXRLEDecoder decoder;
    uint8_t* dest = unpacked.data();
    decoder.DecodeInit();
    decoder.Decode(packed, dest, packedSize, static_cast<int32_t>(imageSize));
    decoder.DecodeEnd();
    return unpacked.data();
}

void TPCXGraphic::ReadRows(const uint8_t* image, const TPlan& plan) {
    const uint32_t w = static_cast<uint32_t>(plan.Image.Width), height = static_cast<uint32_t>(plan.Image.Height);
    const size_t bytesPerLine = plan.Header.BytesPerLine;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image + y * plan.LineSize;
        if (plan.Header.Planes == 4)
            pcx::MergePlanes(row, bytesPerLine, GetScanLine(static_cast<int32_t>(y)), w);
        else if (plan.Header.Planes == 3)
            TransferRow({row, row + bytesPerLine, row + 2 * bytesPerLine}, static_cast<int32_t>(y), w);
        else
            TransferRow({row}, static_cast<int32_t>(y), w);
        ProgressRow(y + 1);
    }
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, TLoadFrame{pcx::kLabel}, [&](TBoundedReader& r) {
        const TPlan plan = PlanImage(r);
        StartImage(plan.Image);
        TZeroedBuffer unpacked;
        const uint8_t* image = ReadImageData(r, plan, unpacked);
        Phase(gs::vxstransfering);
        ReadRows(image, plan);
    });
}

}  // namespace lx
