#include "formats/autodeskgraphic.h"

#include "base/bytes.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace autodesk {

constexpr const char kLabel[] = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
constexpr size_t kHeaderSize = 2 + 30;  // the magic, then the header
constexpr size_t kPaletteSize = 768;    // 256 entries of 3 six-bit components

struct THeader {
    uint16_t Width, Height;
    uint8_t Depth, Compression;
};

// The header at the reader's position, consumed; false when the bytes are too few or the
// magic is another.
bool ParseHeader(TBoundedReader& r, THeader& h) {
    const uint8_t* p = r.TryTake(kHeaderSize);
    if (!p || LoadLE16(p) != kMagic) return false;
    h = THeader{LoadLE16(p + 2), LoadLE16(p + 4), p[10], p[11]};
    return true;
}

// Six-bit components times 4, kept in a byte (64 and above wrap); each record holds blue,
// green and red in its first three bytes.
TMaxLogPalette ReadPalette(const uint8_t* entries) {
    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = 256;
    for (int i = 0; i < 256; ++i, entries += 3) {
        palette.palPalEntry[i].peRed = static_cast<uint8_t>(entries[2] * 4);
        palette.palPalEntry[i].peGreen = static_cast<uint8_t>(entries[1] * 4);
        palette.palPalEntry[i].peBlue = static_cast<uint8_t>(entries[0] * 4);
    }
    return palette;
}

}  // namespace autodesk

bool TAutodeskGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        autodesk::THeader h;
        return r.Remaining() > 32 && autodesk::ParseHeader(r, h) && h.Depth == 8 && h.Compression == 0;
    });
}

bool TAutodeskGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    autodesk::THeader h;
    TBoundedReader r(stream);
    if (!autodesk::ParseHeader(r, h)) return false;
    TImageProperties& p = ImageProperties;
    p.Width = h.Width;
    p.Height = h.Height;
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = ctNone;
    return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    TLoadFrame frame{autodesk::kLabel};
    frame.FirstPhase = gs::vxstransfering;
    frame.Shortfall = sfInvalidImage;
    RunLoad(stream, frame, [&](TBoundedReader& r) {
        const uint32_t width = ImageProperties.Width, height = ImageProperties.Height;
        r.Skip(autodesk::kHeaderSize);
        // The palette and every row must be in the file before the bitmap is sized.
        if (r.Remaining() < static_cast<int64_t>(autodesk::kPaletteSize) ||
            !InputCanCover(uint64_t{width} * height, r.Remaining() - autodesk::kPaletteSize, 1, 0))
            RaiseInvalidImage();
        TImagePlan plan;
        plan.Format = pf8bit;
        plan.Width = width;
        plan.Height = height;
        plan.Palette = TImagePlan::plGiven;
        plan.LogPalette = autodesk::ReadPalette(r.Take(autodesk::kPaletteSize));
        StartImage(plan);
        for (uint32_t y = 0; y < height; ++y) {
            r.Read(GetScanLine(static_cast<int32_t>(y)), width);
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
